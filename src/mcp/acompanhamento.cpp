/*
 * Exposes a deployment's streaming GET operations as a tool that watches the stream for a bounded
 * time and returns a JSON summary. acompanhar checks every argument, puts the deploymentId into
 * the operation's path and streams through the client. Each server-sent event passes through
 * lerEvento and becomes a line. That line is reported to progresso and kept in a Vista, whose
 * terminou flag stops the stream. Afterwards the way the stream ended is classified, and resultado
 * writes the status, the kept lines, the count of dropped ones and the last event id to resume
 * from.
 */
#include "mcp/acompanhamento.h"

#include <charconv>
#include <deque>

#include "base/ascii.h"
#include "base/texto.h"
#include "kivo/erros.h"
#include "kivo/proxy.h"
#include "kivo/leitor_de_eventos.h"
#include "mcp/chamada.h"

namespace mcp {

namespace {

using namespace std::string_view_literals;

// The input schema published with the tool; acompanhar does its own checking of these four
// arguments and refuses any other key.
constexpr std::string_view kEsquema =
    "{\"additionalProperties\":false,\"properties\":{"
    "\"deploymentId\":{\"description\":\"O id do deploy a acompanhar.\",\"type\":\"string\"},"
    "\"desde\":{\"description\":\"O id do último evento já visto (ultimo_evento de uma chamada anterior), para "
    "continuar dali.\",\"type\":\"string\"},"
    "\"linhas\":{\"default\":50,\"description\":\"Quantas das últimas linhas devolver (as anteriores são só "
    "contadas).\",\"maximum\":500,\"minimum\":0,\"type\":\"integer\"},"
    "\"segundos\":{\"default\":60,\"description\":\"Por quanto tempo acompanhar, no máximo.\",\"maximum\":600,"
    "\"minimum\":1,\"type\":\"integer\"}},"
    "\"required\":[\"deploymentId\"],\"type\":\"object\"}"sv;

// Build-log operations are told apart by this path segment alone; the others are watched as phase
// changes.
bool logs(const kivo::APIOperation& op) { return op.Path.find("/build-logs/") != std::string_view::npos; }

// An integer argument from `minimo` to `maximo` (a JSON integer, or a text of
// digits), `padrao` when absent or null; the refusal's text otherwise.
std::optional<std::string> inteiro(const json::Valor& args, std::string_view nome, int minimo, int maximo,
                                   int padrao, int& destino) {
  // The default is stored first, so `destino` holds it whenever the argument is absent or refused.
  destino = padrao;
  auto v = json::ultimoExato(args, nome);
  if (!v || v->nulo()) return std::nullopt;
  // A number is parsed from its raw JSON text and a text from its content, so 12 and "12" pass.
  // 1.5, 1e2 and " 12" fail because parsing must consume every byte, and any other type gives an
  // empty view that fails.
  std::string_view t = v->tipo() == json::Tipo::Numero ? v->bruto()
                       : v->tipo() == json::Tipo::Texto ? v->texto()
                                                        : std::string_view();
  int n = 0;
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || fim != t.data() + t.size() || n < minimo || n > maximo) {
    // The refusal quotes the raw JSON of a number or text, and gives only the type's name for
    // anything else.
    return "o argumento " + base::citar(nome) + " precisa ser um número inteiro de " + std::to_string(minimo) +
           " a " + std::to_string(maximo) + ", e veio " +
           (v->tipo() == json::Tipo::Numero || v->tipo() == json::Tipo::Texto ? std::string(v->bruto())
                                                                               : nomeDoTipo(v->tipo()));
  }
  destino = n;
  return std::nullopt;
}

// `t` cut past `maximo` bytes on a character's boundary, with an ellipsis.
std::string cortado(std::string_view t, size_t maximo) {
  if (t.size() <= maximo) return std::string(t);
  size_t corte = maximo;
  while (corte > 0 && (static_cast<unsigned char>(t[corte]) & 0xC0) == 0x80) --corte;
  return std::string(t.substr(0, corte)) + "…";
}

// What one watch has seen so far.
struct Vista {
  explicit Vista(size_t linhas) : maximo(linhas) {}
  // How many lines to keep; zero keeps none and only counts them.
  size_t maximo;
  std::deque<std::string> linhas;  // the last `maximo`
  uint64_t anteriores = 0;         // lines seen and no longer kept
  // The last status seen, cut to 128 bytes; unset until an event carries one.
  std::optional<std::string> status;
  bool terminou = false;           // a terminal status or the end event arrived

  // Keeps a sliding window: once it is full, the oldest line is dropped and counted; e.g. maximo 2
  // with lines a, b, c keeps b and c, with anteriores 1.
  void guardar(std::string linha) {
    if (maximo == 0) {
      ++anteriores;
      return;
    }
    if (linhas.size() == maximo) {
      linhas.pop_front();
      ++anteriores;
    }
    linhas.push_back(std::move(linha));
  }
};

// One event of either stream: its line, and the status it tells.
std::string lerEvento(const kivo::EventoSSE& e, bool deLogs, Vista& v) {
  std::string status, mensagem, fluxo;
  bool objeto = false;
  // Only the text members of an object are read; data that is not JSON, or is another JSON type,
  // leaves all three empty.
  if (auto doc = json::analisar(e.dados); doc && doc->raiz().tipo() == json::Tipo::Objeto) {
    objeto = true;
    auto campo = [&](std::string_view nome) -> std::string {
      auto c = json::ultimoExato(doc->raiz(), nome);
      return c && c->tipo() == json::Tipo::Texto ? std::string(c->texto()) : std::string();
    };
    status = campo("status");
    mensagem = campo("message");
    fluxo = campo("stream");
  }
  if (!status.empty()) {
    v.status = cortado(status, 128);
    // A terminal status marks the watch finished even when it is not the stream's last event.
    if (statusTerminal(status)) v.terminou = true;
  }
  // The build stream's last word.
  if (deLogs && e.tipo == "end") v.terminou = true;
  // The line is the message when there is one, marked when it came on stderr; failing that it is a
  // status line, and failing that the raw data. Each is cut to kLinhaGuardadaMaxima.
  if (!mensagem.empty()) return cortado(fluxo == "stderr" ? "[stderr] " + mensagem : mensagem, kLinhaGuardadaMaxima);
  if (!status.empty()) {
    // An end event's status is labelled as the end.
    std::string l = e.tipo == "end" ? "fim: " + status : "status: " + status;
    return cortado(l, kLinhaGuardadaMaxima);
  }
  return cortado(objeto ? e.dados : e.dados, kLinhaGuardadaMaxima);
}

std::string resultado(const std::string& implantacao, const Vista& v, std::string_view fim,
                      const std::string& ultimoEvento, const std::string& erro, bool compacta) {
  std::string t;
  json::Escritor w(t);
  w.abrirObjeto();
  w.chave("deploymentId");
  w.texto(implantacao);
  w.chave("status");
  // status stays null until some event has reported one.
  if (v.status) {
    w.texto(*v.status);
  } else {
    w.nulo();
  }
  w.chave("fim");
  w.texto(fim);
  if (!erro.empty()) {
    w.chave("erro");
    w.texto(erro);
  }
  w.chave("linhas");
  w.abrirVetor();
  for (const auto& l : v.linhas) w.texto(l);
  w.fecharVetor();
  w.chave("linhas_anteriores");
  w.inteiro(static_cast<int64_t>(v.anteriores));
  w.chave("ultimo_evento");
  // ultimo_evento is null when the reader holds no last event id.
  if (ultimoEvento.empty()) {
    w.nulo();
  } else {
    w.texto(ultimoEvento);
  }
  w.fecharObjeto();
  if (compacta) return textoDe(t);
  auto indentado = json::indentar(t);
  // Indented unless a compact answer was asked for; if indenting fails, the compact text is used.
  return textoDe(indentado ? *indentado : t);
}

}  // namespace

// Any streaming GET operation counts as a watch.
bool ehAcompanhamento(const kivo::APIOperation& op) { return op.Streaming && op.Method == "GET"; }

bool statusTerminal(std::string_view status) {
  // Compared without regard to case, and success and failure words alike end a watch; e.g.
  // "Failed" and "LIVE" both count.
  for (std::string_view s : {"live"sv, "succeeded"sv, "success"sv, "healthy"sv, "active"sv, "failed"sv,
                             "error"sv, "errored"sv, "cancelled"sv, "canceled"sv, "superseded"sv,
                             "rolled_back"sv}) {
    if (base::iguaisSemCaixa(status, s)) return true;
  }
  return false;
}

Tool descritorDeAcompanhamento(std::string nome, const kivo::APIOperation& op) {
  Tool t;
  t.Name = std::move(nome);
  t.Title = std::string(op.Summary);
  const bool deLogs = logs(op);
  // Built from the operation's summary, method, path and scope, and tells the caller how to resume
  // with desde.
  t.Description = std::string(op.Summary) + "\n\n" +
                  (deLogs ? "Lê as linhas do build à medida que saem"
                          : "Lê as mudanças de fase do deploy à medida que acontecem") +
                  " e termina quando o deploy chega ao fim (no ar, falhou ou cancelado), quando o fluxo acaba ou "
                  "depois de `segundos` (padrão 60, no máximo 600). Devolve o status, como terminou (\"fim\"), as "
                  "últimas `linhas` (padrão 50) e `ultimo_evento`: passe-o em `desde` para continuar de onde parou. "
                  "Com _meta.progressToken, cada novo status ou linha chega como notifications/progress.\n\n" +
                  std::string(op.Method) + " " + std::string(op.Path) + " — escopo `" + std::string(op.Scope) + "`.";
  t.InputSchema = kEsquema;
  t.Annotations = anotacoes{true, false, true, true};
  return t;
}

std::string acompanhar(const base::Contexto& ctx, const kivo::Client& cliente, std::string_view organizacao,
                       const kivo::APIOperation& op, const json::Valor& args, Progresso* progresso,
                       bool respostaCompacta) {
  // The arguments, all checked before anything is sent.
  if (auto extras = [&] {
        // Collects every key outside the four accepted ones, so the refusal names them all at
        // once.
        std::vector<std::string_view> nomes;
        for (size_t i = 0; i < args.tamanho(); ++i) {
          std::string_view n = args.chave(i);
          if (n != "deploymentId" && n != "segundos" && n != "linhas" && n != "desde") nomes.push_back(n);
        }
        return nomes;
      }();
      !extras.empty()) {
    return falha("a chamada não pôde ser feita: argumentos que esta ferramenta não aceita: " +
                 base::juntar(extras, ", ") + ".\nAceitos: deploymentId, desde, linhas, segundos");
  }
  std::string implantacao;
  {
    auto v = json::ultimoExato(args, "deploymentId");
    if (!v || v->nulo()) return falha("a chamada não pôde ser feita: falta o argumento obrigatório \"deploymentId\"");
    // An empty id, "." or ".." is refused; the id is put into the request path as one segment.
    if (v->tipo() != json::Tipo::Texto || v->texto().empty() || v->texto() == "." || v->texto() == "..") {
      return falha("a chamada não pôde ser feita: o argumento \"deploymentId\" precisa ser o id de um deploy");
    }
    implantacao = std::string(v->texto());
  }
  int segundos = 0, linhas = 0;
  if (auto p = inteiro(args, "segundos", 1, kSegundosMaximos, kSegundosPadrao, segundos)) {
    return falha("a chamada não pôde ser feita: " + *p);
  }
  if (auto p = inteiro(args, "linhas", 0, kLinhasMaximas, kLinhasPadrao, linhas)) {
    return falha("a chamada não pôde ser feita: " + *p);
  }
  std::string desde;
  if (auto v = json::ultimoExato(args, "desde"); v && !v->nulo()) {
    if (v->tipo() != json::Tipo::Texto && v->tipo() != json::Tipo::Numero) {
      return falha("a chamada não pôde ser feita: o argumento \"desde\" precisa ser o id de um evento");
    }
    // A numeric desde keeps its raw JSON text, so 42 is sent as the id 42.
    desde = std::string(v->tipo() == json::Tipo::Texto ? v->texto() : v->bruto());
    // Ids longer than 256 bytes or holding a line break are refused.
    if (desde.size() > 256 || kivo::quebraDeLinha(desde)) {
      return falha("a chamada não pôde ser feita: o argumento \"desde\" precisa ser o id de um evento");
    }
  }

  std::string caminho(op.Path);
  // The id is escaped as one path segment in place of the {deploymentId} placeholder; sizeof
  // counts the terminating NUL, hence the minus one.
  caminho.replace(caminho.find("{deploymentId}"), sizeof "{deploymentId}" - 1, kivo::PathSegment(implantacao));
  std::vector<kivo::CallOption> opcoes;
  if (!organizacao.empty()) opcoes.push_back(kivo::WithOrganization(std::string(organizacao)));

  // The watch's own time replaces the call deadline.
  base::Contexto ctxDoFluxo = ctx.comPrazo(std::chrono::seconds(segundos));
  const bool deLogs = logs(op);
  Vista vista(static_cast<size_t>(linhas));
  // Each parsed event becomes a line that is reported before it is stored; the callback returns
  // false to stop the stream once the watch has ended.
  kivo::LeitorDeEventos leitor([&](const kivo::EventoSSE& e) {
    std::string linha = lerEvento(e, deLogs, vista);
    if (progresso != nullptr) progresso->informar(linha);
    vista.guardar(std::move(linha));
    return !vista.terminou;
  });
  auto resposta = cliente.Acompanhar(ctxDoFluxo, caminho, std::move(opcoes), desde,
                                     [&](std::string_view bytes) { return leitor.ler(bytes); },
                                     [&] {
                                       // A report that waited for its turn goes out while the stream is quiet.
                                       if (progresso != nullptr) progresso->emDia();
                                     });
  if (!resposta) {
    const base::Erro& e = resposta.erro();
    // Cancellation of the caller's context is checked before the watch's own deadline.
    if (ctx.terminado()) return falha("a chamada foi cancelada antes de o fluxo começar");
    // Running out of time before any answer means the API did not start the stream within
    // `segundos`, the only deadline set on this context.
    if (e.e(base::ErrPrazoEstourado)) {
      return falha("a chamada não pôde ser feita: a API não começou o fluxo em " + std::to_string(segundos) + " s");
    }
    // Errors that are neither API errors nor proxy refusals are shown by their message; the others
    // go through explicar.
    if (!e.encontrar<kivo::Error>() && !e.encontrar<kivo::RecusaDoProxy>()) {
      return falha("a chamada não pôde ser feita: ", e.mensagem());
    }
    return falha(explicar(e));
  }
  std::string_view fim;
  std::string erro;
  // A finished watch counts as concluded even if the deadline or cancellation also came. After
  // that come cancellation, the stream's deadline, any other read error (cut to 512 bytes), and
  // last a clean close.
  if (vista.terminou) {
    fim = "concluído";
  } else if (ctx.terminado()) {
    fim = "cancelado";
  } else if (resposta->erroDeLeitura && resposta->erroDeLeitura.e(base::ErrPrazoEstourado)) {
    fim = "tempo esgotado";
  } else if (resposta->erroDeLeitura) {
    fim = "interrompido";
    erro = cortado(resposta->erroDeLeitura.mensagem(), 512);
  } else {
    fim = "fluxo encerrado";
  }
  // leitor.ultimoId() is the id to pass back in desde to resume.
  return resultado(implantacao, vista, fim, leitor.ultimoId(), erro, respostaCompacta);
}

}  // namespace mcp
