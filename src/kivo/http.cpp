#include "kivo/http.h"

#include "kivo/curl_dinamica.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/ascii.h"
#include "base/duracao.h"
#include "base/url.h"
#include "kivo/proxy.h"
#include "kivo/redirecionamento.h"

namespace kivo {

namespace {

using std::chrono::milliseconds;

// How often a transfer in progress looks at its context: a cancelled or
// expired context abandons the exchange well within 100 ms.
constexpr milliseconds kIntervaloDeVigia{25};
// The transfer's own time-out sits past the context's deadline, so the
// context is always the one that notices first and the error names it.
constexpr milliseconds kFolgaDoPrazo{100};
constexpr int kMaximoDeRedirecionamentos = 10;
constexpr long kTempoDeConexaoPadraoMs = 30'000;
constexpr long kIdadeMaximaDaConexaoS = 90;

// A header value may hold any byte but CR, LF and NUL (other controls than tab
// are refused as well, as they have no business on the wire).
bool valorValido(std::string_view valor) {
  for (unsigned char c : valor) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// "Get", "Post", ...: the operation's name in the error text.
std::string nomeDaOperacao(std::string_view metodo) {
  std::string r;
  for (size_t i = 0; i < metodo.size(); ++i) {
    r += i == 0 ? metodo[i] : base::minusculaASCII(metodo[i]);
  }
  return r;
}

// Proxies are never used for the machine itself.
bool loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
  return host.rfind("127.", 0) == 0;
}

std::string variavel(const char* nome) {
  const char* v = std::getenv(nome);
  return v != nullptr ? std::string(v) : std::string();
}

struct Troca;

size_t aoReceberCabecalho(char* dados, size_t tamanho, size_t n, void* usuario);
size_t aoReceberCorpo(char* dados, size_t tamanho, size_t n, void* usuario);

// The state of one exchange, seen by the callbacks.
struct Troca {
  const std::function<size_t(int)>* limite = nullptr;
  const std::function<bool(std::string_view)>* fluxo = nullptr;  // a 2xx body goes here
  bool emFluxo = false;          // the final answer's body is being handed to `fluxo`
  RespostaHTTP resposta;
  int statusDoBloco = 0;
  bool blocoFinal = false;       // the header block of the final response has ended
  bool cabecalhosCompletos = false;
  bool temLocation = false;
  size_t limiteDoCorpo = 0;
  bool limiteCalculado = false;
  bool cortado = false;          // stopped on purpose at the limit
  bool semCorpo = false;         // a HEAD: the answer's length is not its body's
};

bool redirecionamento(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t aoReceberCabecalho(char* dados, size_t tamanho, size_t n, void* usuario) {
  auto* t = static_cast<Troca*>(usuario);
  std::string_view linha(dados, tamanho * n);
  std::string_view limpa = base::apararASCII(linha);
  if (linha.rfind("HTTP/", 0) == 0) {
    // A new header block: an interim answer, a redirect, or the final one.
    size_t espaco = linha.find(' ');
    int status = 0;
    if (espaco != std::string_view::npos) {
      for (size_t i = espaco + 1; i < linha.size() && linha[i] >= '0' && linha[i] <= '9'; ++i) {
        status = status * 10 + (linha[i] - '0');
      }
    }
    t->statusDoBloco = status;
    t->resposta.status = 0;
    t->resposta.cabecalhos.clear();
    t->resposta.corpo.clear();
    t->cabecalhosCompletos = false;
    t->blocoFinal = false;
    t->temLocation = false;
    t->limiteCalculado = false;
    t->emFluxo = false;
    return tamanho * n;
  }
  if (limpa.empty()) {
    if (t->statusDoBloco >= 200 || t->statusDoBloco == 0) {
      t->cabecalhosCompletos = true;
      t->resposta.status = t->statusDoBloco;
      // A redirect that is about to be followed is not the answer.
      t->blocoFinal = !(redirecionamento(t->statusDoBloco) && t->temLocation);
      if (t->blocoFinal) {
        t->emFluxo = t->fluxo != nullptr && *t->fluxo && t->statusDoBloco >= 200 && t->statusDoBloco <= 299;
        t->limiteDoCorpo = (*t->limite)(t->statusDoBloco);
        t->limiteCalculado = true;
        // Room for the announced body up front (never past the limit).
        std::string tamanho = t->resposta.cabecalho("content-length");
        if (!tamanho.empty()) {
          size_t n = std::strtoull(tamanho.c_str(), nullptr, 10);
          t->resposta.corpo.reserve(std::min(n, t->limiteDoCorpo));
        }
      }
    }
    return tamanho * n;
  }
  size_t doisPontos = limpa.find(':');
  if (doisPontos == std::string_view::npos) return tamanho * n;
  std::string nome(base::apararASCII(limpa.substr(0, doisPontos)));
  for (char& c : nome) c = base::minusculaASCII(c);
  std::string valor(base::apararASCII(limpa.substr(doisPontos + 1)));
  // An empty Location is no redirect.
  if (nome == "location" && !valor.empty()) t->temLocation = true;
  t->resposta.cabecalhos.emplace_back(std::move(nome), std::move(valor));
  return tamanho * n;
}

size_t aoReceberCorpo(char* dados, size_t tamanho, size_t n, void* usuario) {
  auto* t = static_cast<Troca*>(usuario);
  size_t total = tamanho * n;
  // A redirect's body is read to its end (libcurl gives the address it leads
  // to only for a transfer that ended well) and dropped; the exchange's time
  // limit bounds it.
  if (t->cabecalhosCompletos && !t->blocoFinal) return total;
  if (t->emFluxo) {
    if ((*t->fluxo)(std::string_view(dados, total))) return total;
    t->cortado = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t->limiteCalculado) {
    int status = t->resposta.status != 0 ? t->resposta.status : t->statusDoBloco;
    t->limiteDoCorpo = (*t->limite)(status);
    t->limiteCalculado = true;
  }
  size_t cabe = t->limiteDoCorpo - std::min(t->limiteDoCorpo, t->resposta.corpo.size());
  if (total > cabe) {
    t->resposta.corpo.append(dados, cabe);
    t->cortado = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->resposta.corpo.append(dados, total);
  return total;
}

// libcurl's handles and lists, each owned with its release.
struct SoltarEasy {
  const FuncoesCurl* c = nullptr;
  void operator()(CURL* h) const { c->easy_cleanup(h); }
};
struct SoltarMulti {
  const FuncoesCurl* c = nullptr;
  void operator()(CURLM* m) const { c->multi_cleanup(m); }
};
struct SoltarLista {
  const FuncoesCurl* c = nullptr;
  void operator()(curl_slist* l) const { c->slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, SoltarEasy>;
using Multi = std::unique_ptr<CURLM, SoltarMulti>;
using Lista = std::unique_ptr<curl_slist, SoltarLista>;

bool acrescentar(const FuncoesCurl& c, Lista& lista, const std::string& linha) {
  curl_slist* nova = c.slist_append(lista.get(), linha.c_str());
  if (nova == nullptr) return false;
  if (!lista) lista.reset(nova);  // later appends give back the same head
  return true;
}

// Sets the options of one transfer. The first option libcurl refuses is kept
// and fails the exchange by its name: a libcurl too old to know an option
// refuses it, and a limit silently lost would be no limit at all.
class Opcoes {
 public:
  Opcoes(const FuncoesCurl& c, CURL* h) : c_(c), h_(h) {}

  template <class T>
  void definir(CURLoption opcao, const char* nome, T valor) {
    if (falha_) return;
    CURLcode r = c_.easy_setopt(h_, opcao, valor);
    if (r != CURLE_OK) falha_ = base::Erro::novo(std::string("libcurl recusou ") + nome + ": " + c_.easy_strerror(r));
  }
  base::Erro falha() const { return falha_; }

 private:
  const FuncoesCurl& c_;
  CURL* h_;
  base::Erro falha_;
};
// An option and its name, for Opcoes::definir.
#define OPCAO(nome) nome, #nome

// The header lines of one request (already checked), with nothing of
// libcurl's own beyond the transport ones. Null when memory ran out.
std::optional<Lista> linhasDeCabecalho(const FuncoesCurl& c, const Salto& salto,
                                       const std::vector<std::pair<std::string, std::string>>& cabecalhos) {
  Lista lista(nullptr, SoltarLista{&c});
  bool temAccept = false, temTipo = false;
  for (const auto& [nome, valor] : cabecalhos) {
    // The transfer computes the length itself from the body.
    if (base::iguaisSemCaixa(nome, "Content-Length") || base::iguaisSemCaixa(nome, "Transfer-Encoding")) continue;
    if (!salto.comCredenciais && soParaAOrigem(nome)) continue;
    if (!salto.comCabecalhosDeCorpo && descreveOCorpo(nome)) continue;
    if (base::iguaisSemCaixa(nome, "Accept")) temAccept = true;
    if (base::iguaisSemCaixa(nome, "Content-Type")) temTipo = true;
    // "Name;" is how an empty value is sent; "Name:" would remove the header.
    if (!acrescentar(c, lista, valor.empty() ? nome + ";" : nome + ": " + valor)) return std::nullopt;
  }
  if (!temAccept && !acrescentar(c, lista, "Accept:")) return std::nullopt;
  if (!temTipo && !acrescentar(c, lista, "Content-Type:")) return std::nullopt;
  if (!acrescentar(c, lista, "Expect:")) return std::nullopt;
  return lista;
}

// How a transfer through the multi handle ended.
struct Execucao {
  bool terminou = false;
  CURLcode resultado = CURLE_OK;
  base::Erro doContexto;  // the context ended it
};

}  // namespace

bool tokenHTTP(std::string_view texto) {
  if (texto.empty()) return false;
  for (unsigned char c : texto) {
    bool alfanumerico = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alfanumerico && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool quebraDeLinha(std::string_view texto) { return texto.find_first_of(std::string_view("\r\n\0", 3)) != texto.npos; }

base::Erro recusaDoTamanhoDoCorpo(const RespostaHTTP& r) {
  if (r.status < 200 || r.status == 204 || r.status == 304) return {};
  for (const auto& [nome, valor] : r.cabecalhos) {
    if (base::iguaisSemCaixa(nome, "Transfer-Encoding")) return {};
  }
  for (const auto& [nome, valor] : r.cabecalhos) {
    if (!base::iguaisSemCaixa(nome, "Content-Length")) continue;
    uint64_t n = 0;
    bool valido = !valor.empty();
    for (unsigned char c : valor) {
      unsigned d = c - '0';
      if (d > 9 || __builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, d, &n)) {
        valido = false;
        break;
      }
    }
    if (!valido) return base::Erro::novo("Content-Length inválido: " + base::citar(valor));
    if (n != r.corpo.size()) {
      return base::Erro::novo("o corpo teve " + std::to_string(r.corpo.size()) + " bytes, não os " +
                              std::to_string(n) + " do Content-Length");
    }
  }
  return {};
}

std::string RespostaHTTP::cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (base::iguaisSemCaixa(n, nome)) return v;
  }
  return {};
}

// One libcurl transfer's handles with its error buffer: an exchange takes one
// for itself, and gives it back (with the connection it keeps open) when done.
// No two exchanges ever hold the same one.
struct Alca {
  const FuncoesCurl* c = nullptr;
  // The easy handle goes first: it is declared last.
  Multi multi;
  Easy easy;
  char erro[CURL_ERROR_SIZE] = {};

  // The options of one request of the exchange; the first refused one is the
  // error. `limiteMs`: what the transfer may still take (0: no limit).
  base::Erro preparar(const Salto& salto, const curl_slist* cabecalhos, Troca& troca, long limiteMs);
  // Runs the prepared transfer until it ends or the context does.
  // `aCadaVolta`, when set, is called between the waits.
  Execucao rodar(const base::Contexto& ctx, const std::function<void()>& aCadaVolta);
  // The outcome of the last request: its answer (with the body's read error
  // when the body stopped short), or the error that kept it from arriving.
  base::Resultado<RespostaHTTP> classificar(const base::Contexto& ctx, Troca& troca, const Execucao& x,
                                            bool limiteDoCliente, milliseconds tempoTotal,
                                            const std::string& prefixo);
  // The status a proxy answered CONNECT with in the last request; 0 when no
  // tunnel was asked for.
  long statusDoTunel() const {
    long codigo = 0;
    if (c->easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &codigo) != CURLE_OK) return 0;
    return codigo;
  }
};

struct ClienteHTTP::Impl {
  const FuncoesCurl* dado = nullptr;  // given by the caller, else loaded with the first exchange
  milliseconds tempoTotal{0};
  std::mutex trava;  // guards livres
  // Handles no exchange holds now, the most recently used last.
  std::vector<std::unique_ptr<Alca>> livres;

  // A handle of its own for one exchange: a free one, else a new one; null
  // when libcurl cannot make one.
  std::unique_ptr<Alca> tomar(const FuncoesCurl* c) {
    {
      std::lock_guard<std::mutex> guarda(trava);
      if (!livres.empty()) {
        auto a = std::move(livres.back());
        livres.pop_back();
        return a;
      }
    }
    auto a = std::make_unique<Alca>();
    a->c = c;
    a->easy = Easy(c->easy_init(), SoltarEasy{c});
    a->multi = Multi(c->multi_init(), SoltarMulti{c});
    if (!a->easy || !a->multi) return nullptr;
    return a;
  }
  void devolver(std::unique_ptr<Alca> a) {
    std::lock_guard<std::mutex> guarda(trava);
    livres.push_back(std::move(a));
  }
};

base::Erro Alca::preparar(const Salto& salto, const curl_slist* cabecalhos, Troca& troca,
                                       long limiteMs) {
  CURL* h = easy.get();
  c->easy_reset(h);
  erro[0] = '\0';
  Opcoes o(*c, h);
  o.definir(OPCAO(CURLOPT_URL), salto.url.c_str());
  o.definir(OPCAO(CURLOPT_PATH_AS_IS), 1L);
  o.definir(OPCAO(CURLOPT_NOSIGNAL), 1L);
  o.definir(OPCAO(CURLOPT_VERBOSE), 0L);
  o.definir(OPCAO(CURLOPT_ERRORBUFFER), erro);
  o.definir(OPCAO(CURLOPT_PROTOCOLS_STR), "http,https");
  // Redirects are followed here, one request at a time (see enviar).
  o.definir(OPCAO(CURLOPT_FOLLOWLOCATION), 0L);
  o.definir(OPCAO(CURLOPT_MAXAGE_CONN), kIdadeMaximaDaConexaoS);
  o.definir(OPCAO(CURLOPT_TCP_KEEPALIVE), 1L);
  o.definir(OPCAO(CURLOPT_HTTPHEADER), cabecalhos);
  o.definir(OPCAO(CURLOPT_HEADERFUNCTION), aoReceberCabecalho);
  o.definir(OPCAO(CURLOPT_HEADERDATA), &troca);
  o.definir(OPCAO(CURLOPT_WRITEFUNCTION), aoReceberCorpo);
  o.definir(OPCAO(CURLOPT_WRITEDATA), &troca);

  // Trust: the system store, or the files the environment names.
  std::string arquivoCA = variavel("SSL_CERT_FILE");
  std::string pastaCA = variavel("SSL_CERT_DIR");
  if (!arquivoCA.empty()) o.definir(OPCAO(CURLOPT_CAINFO), arquivoCA.c_str());
  if (!pastaCA.empty()) o.definir(OPCAO(CURLOPT_CAPATH), pastaCA.c_str());

  // Proxies: libcurl reads http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY
  // itself; the upper-case HTTP_PROXY, which it leaves alone, is honoured
  // here when the lower-case one is not set. The machine itself is never
  // reached through a proxy.
  std::string proxy;
  if (loopback(base::origemDe(salto.url).host)) {
    o.definir(OPCAO(CURLOPT_PROXY), "");
  } else if (salto.url.rfind("http://", 0) == 0 || salto.url.rfind("HTTP://", 0) == 0) {
    if (std::getenv("http_proxy") == nullptr) {
      proxy = variavel("HTTP_PROXY");
      if (!proxy.empty()) o.definir(OPCAO(CURLOPT_PROXY), proxy.c_str());
    }
  }

  const std::string& metodo = salto.metodo;
  if (metodo == "GET" && salto.corpo == nullptr) {
    o.definir(OPCAO(CURLOPT_HTTPGET), 1L);
  } else if (metodo == "HEAD") {
    o.definir(OPCAO(CURLOPT_NOBODY), 1L);
  } else {
    bool semCorpoEsperado = metodo == "POST" || metodo == "PUT" || metodo == "PATCH";
    if (salto.corpo != nullptr || semCorpoEsperado) {
      // POST and friends without a body still say Content-Length: 0.
      o.definir(OPCAO(CURLOPT_POST), 1L);
      o.definir(OPCAO(CURLOPT_POSTFIELDSIZE_LARGE),
                static_cast<curl_off_t>(salto.corpo != nullptr ? salto.corpo->size() : 0));
      o.definir(OPCAO(CURLOPT_POSTFIELDS), salto.corpo != nullptr ? salto.corpo->data() : "");
    }
    if (metodo != "POST") o.definir(OPCAO(CURLOPT_CUSTOMREQUEST), metodo.c_str());
  }

  o.definir(OPCAO(CURLOPT_TIMEOUT_MS), limiteMs);
  o.definir(OPCAO(CURLOPT_CONNECTTIMEOUT_MS),
            limiteMs > 0 ? std::min(limiteMs, kTempoDeConexaoPadraoMs) : kTempoDeConexaoPadraoMs);
  return o.falha();
}

Execucao Alca::rodar(const base::Contexto& ctx, const std::function<void()>& aCadaVolta) {
  Execucao x;
  CURL* h = easy.get();
  CURLM* m = multi.get();
  if (c->multi_add_handle(m, h) != CURLM_OK) {
    x.resultado = CURLE_FAILED_INIT;
    std::snprintf(erro, CURL_ERROR_SIZE, "%s", "libcurl recusou a transferência");
    return x;
  }
  while (!x.terminou) {
    int ativos = 0;
    CURLMcode mc = c->multi_perform(m, &ativos);
    if (mc != CURLM_OK) {
      x.resultado = CURLE_FAILED_INIT;
      std::snprintf(erro, CURL_ERROR_SIZE, "%s", c->multi_strerror(mc));
      break;
    }
    int naFila = 0;
    while (CURLMsg* msg = c->multi_info_read(m, &naFila)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        x.resultado = msg->data.result;
        x.terminou = true;
      }
    }
    if (x.terminou) break;
    if ((x.doContexto = ctx.erro())) break;
    if (aCadaVolta) aCadaVolta();
    auto espera = kIntervaloDeVigia;
    if (auto prazo = ctx.prazo()) {
      auto resta = std::chrono::duration_cast<milliseconds>(*prazo - base::Relogio::now()) + milliseconds{1};
      espera = std::clamp(resta, milliseconds{1}, kIntervaloDeVigia);
    }
    mc = c->multi_poll(m, nullptr, 0, static_cast<int>(espera.count()), nullptr);
    if (mc != CURLM_OK) {
      x.resultado = CURLE_FAILED_INIT;
      std::snprintf(erro, CURL_ERROR_SIZE, "%s", c->multi_strerror(mc));
      break;
    }
  }
  // Removing an unfinished transfer abandons it and drops its connection.
  CURLMcode solta = c->multi_remove_handle(m, h);
  if (solta != CURLM_OK && x.terminou && x.resultado == CURLE_OK) {
    x.resultado = CURLE_FAILED_INIT;
    std::snprintf(erro, CURL_ERROR_SIZE, "%s", c->multi_strerror(solta));
  }
  return x;
}

base::Resultado<RespostaHTTP> Alca::classificar(const base::Contexto& ctx, Troca& troca, const Execucao& x,
                                                bool limiteDoCliente, milliseconds tempoTotal,
                                                const std::string& prefixo) {
  auto falha = [&](std::string motivo, base::Erro causa = {}) {
    return base::Erro::envolver(prefixo + motivo, std::move(causa));
  };
  RespostaHTTP& resposta = troca.resposta;
  bool temResposta = troca.cabecalhosCompletos && troca.blocoFinal;
  if (x.terminou && (x.resultado == CURLE_OK || (x.resultado == CURLE_WRITE_ERROR && troca.cortado))) {
    if (!temResposta && resposta.status == 0) {
      // Ended without a header block we saw (it should not happen): report it.
      long codigo = 0;
      if (c->easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &codigo) != CURLE_OK) codigo = 0;
      resposta.status = static_cast<int>(codigo);
    }
    // libcurl reads to the connection's end past a length it cannot read,
    // and then calls it a success.
    if (temResposta && !troca.cortado && !troca.semCorpo && !troca.emFluxo) {
      if (base::Erro e = recusaDoTamanhoDoCorpo(resposta)) resposta.erroDeLeitura = falha(e.mensagem());
    }
    return std::move(resposta);
  }

  base::Erro erroDaTroca;
  base::Erro doContexto = x.doContexto;
  if (!doContexto && ctx.terminado() &&
      (!x.terminou || x.resultado == CURLE_OPERATION_TIMEDOUT || x.resultado == CURLE_ABORTED_BY_CALLBACK)) {
    doContexto = ctx.erro();
  }
  if (doContexto) {
    erroDaTroca = falha(doContexto.mensagem(), doContexto);
  } else if (long tunel = statusDoTunel(); tunel != 0 && (tunel < 200 || tunel > 299)) {
    // The proxy's answer to CONNECT went through the header callback like
    // any other: it is the proxy's refusal, never an answer of the API.
    base::Erro recusa = recusaDoProxy(proxyDoTunel(), static_cast<int>(tunel));
    return falha(recusa.mensagem(), recusa);
  } else if (x.resultado == CURLE_OPERATION_TIMEDOUT && limiteDoCliente) {
    erroDaTroca = falha("limite de " + base::duracaoCompacta(tempoTotal) + " do cliente HTTP esgotado");
  } else {
    std::string motivo = erro[0] != '\0' ? std::string(erro) : c->easy_strerror(x.resultado);
    erroDaTroca = falha(motivo);
  }
  if (temResposta) {
    // The answer arrived and its body stopped short.
    resposta.erroDeLeitura = erroDaTroca;
    return std::move(resposta);
  }
  return erroDaTroca;
}

ClienteHTTP::ClienteHTTP(milliseconds tempoTotal) : ClienteHTTP(tempoTotal, nullptr) {}

ClienteHTTP::ClienteHTTP(milliseconds tempoTotal, const FuncoesCurl* curl) : impl_(std::make_unique<Impl>()) {
  impl_->tempoTotal = tempoTotal;
  impl_->dado = curl;
}

ClienteHTTP::~ClienteHTTP() = default;

base::Resultado<RespostaHTTP> ClienteHTTP::enviar(const base::Contexto& ctx, const RequisicaoHTTP& req,
                                                 const std::function<size_t(int status)>& limite) {
  const std::string prefixo = nomeDaOperacao(req.metodo) + " " + base::citar(base::semSenha(req.url)) + ": ";
  auto falha = [&](std::string motivo, base::Erro causa = {}) {
    return base::Erro::envolver(prefixo + motivo, std::move(causa));
  };

  // ---- Prepare: nothing of what the caller gave may change the shape of
  // the request.
  if (!tokenHTTP(req.metodo)) return falha("método inválido " + base::citar(req.metodo));
  if (!valorValido(req.url) || req.url.find(' ') != std::string::npos) {
    return falha("caractere de controle no endereço");
  }
  base::Erro semCurl;
  const FuncoesCurl* C = impl_->dado != nullptr ? impl_->dado : curl(&semCurl);
  if (C == nullptr) return falha(semCurl.mensagem(), semCurl);
  for (const auto& [nome, valor] : req.cabecalhos) {
    if (!tokenHTTP(nome)) return falha("nome de cabeçalho inválido " + base::citar(nome));
    if (!valorValido(valor)) return falha("valor inválido no cabeçalho " + base::citar(nome));
  }
  Salto salto{req.metodo, req.url, req.corpo ? &*req.corpo : nullptr};
  auto cabecalhos = linhasDeCabecalho(*C, salto, req.cabecalhos);
  if (!cabecalhos) return falha("sem memória");

  if (base::Erro e = ctx.erro()) return falha(e.mensagem(), e);

  // A handle of this exchange's own, given back when it ends however it ends.
  struct Emprestimo {
    Impl* impl;
    std::unique_ptr<Alca> alca;
    ~Emprestimo() {
      if (alca) impl->devolver(std::move(alca));
    }
  } emprestimo{impl_.get(), impl_->tomar(C)};
  if (!emprestimo.alca) return falha("libcurl não pôde ser iniciada");
  Alca& alca = *emprestimo.alca;

  // Time: the client's own limit per exchange (redirects included) and the
  // context's deadline.
  long limiteMs = impl_->tempoTotal.count() > 0 && !req.fluxo ? static_cast<long>(impl_->tempoTotal.count()) : 0;
  bool limiteDoCliente = limiteMs > 0;
  // A context that ends no later than the client's limit is the one named:
  // libcurl's time-out then sits past it by the margin, whatever the two
  // clocks make of the last few milliseconds.
  if (auto prazo = ctx.prazo()) {
    auto resta = std::chrono::duration_cast<milliseconds>(*prazo - base::Relogio::now());
    if (limiteMs == 0 || resta.count() <= limiteMs) {
      limiteMs = std::max<long>(1, static_cast<long>((resta + kFolgaDoPrazo).count()));
      limiteDoCliente = false;
    }
  }
  const auto fim = base::Relogio::now() + milliseconds{limiteMs};

  // ---- Run: one request, then one more for each redirect followed.
  for (int seguidos = 0;; ++seguidos) {
    Troca troca;
    troca.limite = &limite;
    troca.fluxo = &req.fluxo;
    troca.semCorpo = salto.metodo == "HEAD";
    long resta = 0;
    if (limiteMs > 0) {
      auto r = std::chrono::duration_cast<milliseconds>(fim - base::Relogio::now());
      resta = std::max<long>(1, static_cast<long>(r.count()));
    }
    if (base::Erro e = alca.preparar(salto, cabecalhos->get(), troca, resta)) return falha(e.mensagem());
    Execucao x = alca.rodar(ctx, req.aCadaVolta);

    bool redirecionado = x.terminou && x.resultado == CURLE_OK && troca.cabecalhosCompletos && !troca.blocoFinal;
    if (!redirecionado) return alca.classificar(ctx, troca, x, limiteDoCliente, impl_->tempoTotal, prefixo);

    // ---- A redirect: the next request, by the rules for its status.
    if (seguidos == kMaximoDeRedirecionamentos) {
      return falha("Maximum (" + std::to_string(kMaximoDeRedirecionamentos) + ") redirects followed");
    }
    char* destino = nullptr;
    if (C->easy_getinfo(alca.easy.get(), CURLINFO_REDIRECT_URL, &destino) != CURLE_OK || destino == nullptr) {
      return falha("endereço de redirecionamento inválido");
    }
    auto proximo = proximoSalto(salto, troca.resposta.status, destino, req.metodo, req.url);
    if (!proximo) return falha(proximo.erro().mensagem());
    salto = std::move(*proximo);
    cabecalhos = linhasDeCabecalho(*C, salto, req.cabecalhos);
    if (!cabecalhos) return falha("sem memória");
  }
}

}  // namespace kivo
