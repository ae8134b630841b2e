#include "mcp/servidor.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/texto.h"
#include "json/json.h"
#include "mcp/meta_ferramentas.h"
#include "mcp/moderno.h"

namespace mcp {

namespace {

constexpr std::string_view kVersaoDoProtocolo = "2025-06-18";

erroRPC erro(int64_t codigo, std::string mensagem, std::string data = {}) {
  return erroRPC{codigo, std::move(mensagem), std::move(data)};
}

// All responses go through one writer, which keeps its first failure and then
// fails every later write with it at once.
class Escritor {
 public:
  explicit Escritor(int fd) : fd_(fd) {}
  base::Erro escrever(std::string& linha) {
    if (falha_) return falha_;
    linha += '\n';
    const char* p = linha.data();
    size_t resta = linha.size();
    while (resta > 0) {
      ssize_t n = ::write(fd_, p, resta);
      if (n < 0) {
        if (errno == EINTR) continue;
        falha_ = base::Erro::novo(std::string("write: ") + std::strerror(errno));
        return falha_;
      }
      p += n;
      resta -= static_cast<size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  base::Erro falha_;
};

// Reads lines from a descriptor. The buffer starts at 64 KiB and grows up to
// 8 MiB, which must hold a whole line with its line end.
class LeitorDeLinhas {
 public:
  LeitorDeLinhas(int fd, int despertador) : fd_(fd), despertador_(despertador) { buf_.resize(kLinhaInicial); }

  // A line (without its line feed), nothing at the end of input or once the
  // wake-up descriptor is readable, or an error.
  base::Erro proxima(std::string_view& linha, bool& fim) {
    fim = false;
    for (;;) {
      // A line already in the buffer?
      if (const void* nl = std::memchr(buf_.data() + ini_, '\n', fim_ - ini_)) {
        size_t pos = static_cast<const char*>(nl) - buf_.data();
        linha = std::string_view(buf_.data() + ini_, pos - ini_);
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        ini_ = pos + 1;
        return {};
      }
      if (eof_) {
        if (ini_ == fim_) {
          fim = true;
          return {};
        }
        linha = std::string_view(buf_.data() + ini_, fim_ - ini_);
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        ini_ = fim_;
        return {};
      }
      // Make room: move the partial line to the front, then grow if full.
      if (ini_ > 0) {
        std::memmove(buf_.data(), buf_.data() + ini_, fim_ - ini_);
        fim_ -= ini_;
        ini_ = 0;
      }
      if (fim_ == buf_.size()) {
        if (buf_.size() >= kLinhaMaxima) {
          return base::Erro::novo("mcp: linha de entrada maior que 8 MiB");
        }
        buf_.resize(std::min(buf_.size() * 2, kLinhaMaxima));
      }
      if (despertador_ >= 0) {
        bool acordado = false;
        if (auto e = esperarEntrada(acordado)) return e;
        if (acordado) {
          fim = true;
          return {};
        }
      }
      ssize_t n = ::read(fd_, buf_.data() + fim_, buf_.size() - fim_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Erro::novo(std::string("mcp: leitura da entrada: ") + std::strerror(errno));
      }
      if (n == 0) {
        eof_ = true;
      } else {
        fim_ += static_cast<size_t>(n);
      }
    }
  }

 private:
  // Waits until the input can be read or the wake-up descriptor is readable.
  base::Erro esperarEntrada(bool& acordado) {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {despertador_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Erro::novo(std::string("mcp: espera pela entrada: ") + std::strerror(errno));
      }
      acordado = (fds[1].revents & POLLIN) != 0;
      // Anything else on the input (data, its end, an error) is for read().
      return {};
    }
  }

  int fd_;
  int despertador_;
  std::vector<char> buf_;
  size_t ini_ = 0, fim_ = 0;
  bool eof_ = false;
};

}  // namespace

std::string nomeDaTool(const kivo::APIOperation& op) {
  std::string nome(op.Tool.empty() ? op.ID : op.Tool);
  std::replace(nome.begin(), nome.end(), '.', '_');
  return nome;
}

base::Resultado<std::unique_ptr<Servidor>> Servidor::Novo(Config cfg,
                                                          std::span<const kivo::APIOperation> catalogo) {
  if (!cfg.Cliente) return base::Erro::novo("mcp: o cliente da API é obrigatório");
  std::unique_ptr<Servidor> s(new Servidor(std::move(cfg)));
  s->catalogo_ = catalogo;
  for (const auto& op : catalogo) {
    if (!s->permitida(op)) continue;
    ++s->noModo_;
    if (!s->cfg_.Ferramentas.escolhe(op)) continue;
    std::string nome = nomeDaTool(op);
    if (s->tools_.count(nome)) {
      return base::Erro::novo("mcp: duas operações produzem a tool " + base::citar(nome));
    }
    s->tools_.emplace(nome, &op);
    s->ordem_.push_back(std::move(nome));
  }
  std::sort(s->ordem_.begin(), s->ordem_.end());
  if (s->tools_.empty()) return base::Erro::novo("mcp: nenhuma ferramenta habilitada");
  return s;
}

bool Servidor::permitida(const kivo::APIOperation& op) const {
  if (op.Streaming) return false;
  if (!op.AgentExposed) return false;
  if (op.Destructive) return cfg_.PermitirDestrutiva;
  if (op.Method == "GET") return true;
  return cfg_.PermitirMutacao;
}

Tool descritorDe(std::string nome, const kivo::APIOperation& op) {
  Tool t;
  t.Name = std::move(nome);
  t.Title = std::string(op.Summary);
  std::string& d = t.Description;
  d.reserve(op.Summary.size() + op.Description.size() + op.Path.size() + op.Scope.size() + 32);
  d += op.Summary;
  if (!op.Description.empty()) {
    d += "\n\n";
    d += op.Description;
  }
  d += "\n\n";
  d += op.Method;
  d += ' ';
  d += op.Path;
  d += " — escopo `";
  d += op.Scope;
  d += "`.";
  std::string_view aparado = base::aparar(d);
  if (aparado.size() != d.size()) d = std::string(aparado);
  t.InputSchema = op.InputSchema;
  t.Annotations = anotacoes{
      op.Method == "GET",
      op.Destructive,
      op.Method == "GET" || op.Method == "PUT" || op.Method == "DELETE",
      true,
  };
  return t;
}

std::vector<Tool> Servidor::listar() const {
  if (cfg_.SuperficieCompacta) return ferramentasCompactas(cfg_.PermitirMutacao, cfg_.PermitirDestrutiva);
  std::vector<Tool> lista;
  lista.reserve(ordem_.size());
  for (const auto& nome : ordem_) lista.push_back(descritorDe(nome, *tools_.at(nome)));
  return lista;
}

std::string Servidor::instrucoes() const {
  const char* modo = cfg_.PermitirDestrutiva ? "leitura, escrita e operações destrutivas"
                     : cfg_.PermitirMutacao  ? "leitura e escrita"
                                             : "somente leitura";
  std::string t = "Ferramentas da plataforma Kivo, geradas do contrato oficial da API (" +
                  std::to_string(tools_.size()) + " disponíveis, modo: " + modo +
                  ").\n\nToda chamada usa a MESMA API e a MESMA autorização do console: "
                  "não há caminho privilegiado para agentes.\n\nO escopo de organização é "
                  "fixo neste servidor e não é argumento de ferramenta nenhuma — um agente "
                  "não troca de tenant.";
  if (cfg_.SuperficieCompacta) t += instrucoesCompactas();
  return t;
}

Saida Servidor::inicializar(const requisicao& req) {
  if (req.Params) {
    auto p = decodificarInicializacao(*req.Params);
    if (!p.ok()) return {std::nullopt, erro(-32602, "parâmetros ilegíveis")};
  }
  inicializado_ = true;
  std::string s;
  json::Escritor w(s);
  w.abrirObjeto();
  w.chave("protocolVersion");
  w.texto(kVersaoDoProtocolo);
  w.chave("capabilities");
  w.abrirObjeto();
  w.chave("tools");
  w.abrirObjeto();
  w.chave("listChanged");
  w.booleano(false);
  w.fecharObjeto();
  w.fecharObjeto();
  w.chave("serverInfo");
  w.abrirObjeto();
  w.chave("name");
  w.texto("kivo-mcp");
  w.chave("version");
  w.texto(cfg_.Versao);
  w.fecharObjeto();
  w.chave("instructions");
  w.texto(instrucoes());
  w.fecharObjeto();
  return {std::move(s), std::nullopt};
}

Saida Servidor::chamarTool(const base::Contexto& ctx, const std::optional<json::Valor>& params) const {
  if (cfg_.SuperficieCompacta) {
    if (auto meta = chamarMeta(ctx, params)) return std::move(*meta);
  }
  return chamar(ctx, *cfg_.Cliente, cfg_.Organizacao, tools_, params, cfg_.RespostaCompacta);
}

Saida Servidor::despachar(const base::Contexto& ctx, const requisicao& req) {
  std::string_view m = req.Method;
  if (m == "initialize") return inicializar(req);
  // A request that names a 2026-07-28 envelope is served statelessly.
  if (auto moderna = despacharModerno(*this, ctx, req)) return std::move(*moderna);
  if (m == "ping") return {std::string("{}"), std::nullopt};
  if (m == "notifications/initialized") return {};
  if (m == "tools/list" || m == "tools/call") {
    if (!inicializado_) return {std::nullopt, erro(-32600, "chame `initialize` primeiro")};
    if (m == "tools/list") return {codificarTools(listar()), std::nullopt};
    return chamarTool(ctx, req.Params);
  }
  return {std::nullopt, erro(-32601, "método desconhecido: " + base::citar(m))};
}

std::optional<Servidor::Linha> Servidor::tratarLinha(const base::Contexto& ctx,
                                                     std::string_view linha) {
  linha = base::aparar(linha);
  if (linha.empty()) return std::nullopt;
  // The line is parsed once: the request and everything its handling reads
  // are views into this document, which lives until the answer is written.
  auto doc = json::analisar(linha);
  auto req = doc.ok() ? decodificarRequisicao(doc->raiz()) : base::Resultado<requisicao>(doc.erro());
  if (!req.ok()) {
    return Linha{codificarResposta(std::nullopt, std::nullopt, erro(-32700, "mensagem ilegível")), false};
  }
  if (req->JSONRPC != "2.0") {
    if (req->ehNotificacao()) return std::nullopt;
    return Linha{codificarResposta(req->ID, std::nullopt, erro(-32600, "jsonrpc precisa ser \"2.0\"")),
                 false};
  }
  Saida saida = despachar(ctx, *req);
  if (req->ehNotificacao()) return std::nullopt;
  return Linha{codificarResposta(req->ID, std::move(saida.resultado), saida.erro), true};
}

base::Erro Servidor::Atender(const base::Contexto& ctx, int entrada, int saida, int despertador) {
  LeitorDeLinhas leitor(entrada, despertador);
  Escritor escritor(saida);
  for (;;) {
    std::string_view linha;
    bool fim = false;
    if (auto e = leitor.proxima(linha, fim)) return e;
    if (fim) return {};
    // Cancelled while a line was in hand: its answer is written, and a
    // line already read after it is left alone.
    if (despertador >= 0 && ctx.terminado()) return {};
    auto r = tratarLinha(ctx, linha);
    if (!r) continue;
    auto e = escritor.escrever(r->texto);
    // A failed write of an answer to a malformed line is kept by the writer
    // and ends the loop at the next response.
    if (e && r->resposta) return base::Erro::comPrefixo("mcp: resposta não pôde ser escrita: ", e);
  }
}

}  // namespace mcp
