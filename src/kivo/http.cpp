#include "kivo/http.h"

#include "kivo/curl_dinamica.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kivo/erros.h"

namespace kivo {

namespace {

using std::chrono::milliseconds;

// How often a transfer in progress looks at its context: a cancelled or
// expired context abandons the exchange well within 100 ms.
constexpr milliseconds kIntervaloDeVigia{25};
// The transfer's own time-out sits past the context's deadline, so the
// context is always the one that notices first and the error names it.
constexpr milliseconds kFolgaDoPrazo{100};
constexpr long kMaximoDeRedirecionamentos = 10;
constexpr long kTempoDeConexaoPadraoMs = 30'000;
constexpr long kIdadeMaximaDaConexaoS = 90;

char minuscula(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (minuscula(a[i]) != minuscula(b[i])) return false;
  }
  return true;
}

std::string_view aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A header name is an HTTP token.
bool nomeValido(std::string_view nome) {
  if (nome.empty()) return false;
  for (unsigned char c : nome) {
    if (std::isalnum(c)) continue;
    if (std::strchr("!#$%&'*+-.^_`|~", c) == nullptr || c == 0) return false;
  }
  return true;
}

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
    r += i == 0 ? metodo[i] : minuscula(metodo[i]);
  }
  return r;
}

}  // namespace

std::string semSenha(std::string_view url) {
  size_t esquema = url.find("://");
  if (esquema == std::string_view::npos) return std::string(url);
  size_t inicio = esquema + 3;
  size_t fim = url.find_first_of("/?#", inicio);
  std::string_view autoridade = url.substr(inicio, fim == std::string_view::npos ? url.npos : fim - inicio);
  size_t arroba = autoridade.rfind('@');
  if (arroba == std::string_view::npos) return std::string(url);
  std::string_view usuario = autoridade.substr(0, arroba);
  size_t doisPontos = usuario.find(':');
  if (doisPontos == std::string_view::npos) return std::string(url);
  std::string r(url.substr(0, inicio));
  r += usuario.substr(0, doisPontos);
  r += ":xxxxx";
  r += url.substr(inicio + arroba);
  return r;
}

namespace {

std::string hostDaURL(std::string_view url) {
  size_t esquema = url.find("://");
  if (esquema == std::string_view::npos) return {};
  size_t inicio = esquema + 3;
  size_t fim = url.find_first_of("/?#", inicio);
  std::string_view autoridade = url.substr(inicio, fim == std::string_view::npos ? url.npos : fim - inicio);
  size_t arroba = autoridade.rfind('@');
  if (arroba != std::string_view::npos) autoridade.remove_prefix(arroba + 1);
  if (!autoridade.empty() && autoridade.front() == '[') {
    size_t fecha = autoridade.find(']');
    return std::string(autoridade.substr(1, fecha == std::string_view::npos ? autoridade.npos : fecha - 1));
  }
  size_t porta = autoridade.rfind(':');
  std::string host(autoridade.substr(0, porta));
  for (char& c : host) c = minuscula(c);
  return host;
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
  RespostaHTTP resposta;
  int statusDoBloco = 0;
  bool blocoFinal = false;       // the header block of the final response has ended
  bool cabecalhosCompletos = false;
  bool temLocation = false;
  size_t limiteDoCorpo = 0;
  bool limiteCalculado = false;
  bool cortado = false;          // stopped on purpose at the limit
};

bool redirecionamento(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t aoReceberCabecalho(char* dados, size_t tamanho, size_t n, void* usuario) {
  auto* t = static_cast<Troca*>(usuario);
  std::string_view linha(dados, tamanho * n);
  std::string_view limpa = aparar(linha);
  if (linha.rfind("HTTP/", 0) == 0) {
    // A new header block: an interim answer, a redirect, or the final one.
    size_t espaco = linha.find(' ');
    int status = 0;
    if (espaco != std::string_view::npos) {
      for (size_t i = espaco + 1; i < linha.size() && std::isdigit(static_cast<unsigned char>(linha[i])); ++i) {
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
    return tamanho * n;
  }
  if (limpa.empty()) {
    if (t->statusDoBloco >= 200 || t->statusDoBloco == 0) {
      t->cabecalhosCompletos = true;
      t->resposta.status = t->statusDoBloco;
      // A redirect that is about to be followed is not the answer.
      t->blocoFinal = !(redirecionamento(t->statusDoBloco) && t->temLocation);
      if (t->blocoFinal) {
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
  std::string nome(aparar(limpa.substr(0, doisPontos)));
  for (char& c : nome) c = minuscula(c);
  std::string valor(aparar(limpa.substr(doisPontos + 1)));
  if (nome == "location") t->temLocation = true;
  t->resposta.cabecalhos.emplace_back(std::move(nome), std::move(valor));
  return tamanho * n;
}

size_t aoReceberCorpo(char* dados, size_t tamanho, size_t n, void* usuario) {
  auto* t = static_cast<Troca*>(usuario);
  size_t total = tamanho * n;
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

struct Lista {
  explicit Lista(const FuncoesCurl& c) : c(c) {}
  ~Lista() { c.slist_free_all(l); }
  Lista(const Lista&) = delete;
  Lista& operator=(const Lista&) = delete;
  const FuncoesCurl& c;
  curl_slist* l = nullptr;
  bool add(const std::string& linha) {
    curl_slist* nova = c.slist_append(l, linha.c_str());
    if (nova == nullptr) return false;
    l = nova;
    return true;
  }
};

}  // namespace

std::string RespostaHTTP::cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (iguaisSemCaixa(n, nome)) return v;
  }
  return {};
}

struct ClienteHTTP::Impl {
  std::mutex trava;
  const FuncoesCurl* c = nullptr;  // libcurl, loaded with the first exchange
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  milliseconds tempoTotal{0};
  char erro[CURL_ERROR_SIZE] = {};
};

ClienteHTTP::ClienteHTTP(milliseconds tempoTotal) : impl_(std::make_unique<Impl>()) {
  impl_->tempoTotal = tempoTotal;
}

ClienteHTTP::~ClienteHTTP() {
  if (impl_->c == nullptr) return;
  if (impl_->easy != nullptr) impl_->c->easy_cleanup(impl_->easy);
  if (impl_->multi != nullptr) impl_->c->multi_cleanup(impl_->multi);
}

base::Resultado<RespostaHTTP> ClienteHTTP::enviar(const base::Contexto& ctx, const RequisicaoHTTP& req,
                                                 const std::function<size_t(int status)>& limite) {
  const std::string prefixo = nomeDaOperacao(req.metodo) + " " + base::citar(semSenha(req.url)) + ": ";
  auto falha = [&](std::string motivo, base::Erro causa = {}) {
    return base::Erro::envolver(prefixo + motivo, std::move(causa));
  };

  // Nothing of what the caller gave may change the shape of the request.
  if (req.metodo.empty() || !nomeValido(req.metodo)) {
    return falha("método inválido " + base::citar(req.metodo));
  }
  if (!valorValido(req.url) || req.url.find(' ') != std::string::npos) {
    return falha("caractere de controle no endereço");
  }
  base::Erro semCurl;
  const FuncoesCurl* C = curl(&semCurl);
  if (C == nullptr) return falha(semCurl.mensagem(), semCurl);
  Lista cabecalhos(*C);
  bool temAccept = false, temTipo = false;
  for (const auto& [nome, valor] : req.cabecalhos) {
    if (!nomeValido(nome)) return falha("nome de cabeçalho inválido " + base::citar(nome));
    if (!valorValido(valor)) return falha("valor inválido no cabeçalho " + base::citar(nome));
    // The transfer computes the length itself from the body.
    if (iguaisSemCaixa(nome, "Content-Length") || iguaisSemCaixa(nome, "Transfer-Encoding")) continue;
    if (iguaisSemCaixa(nome, "Accept")) temAccept = true;
    if (iguaisSemCaixa(nome, "Content-Type")) temTipo = true;
    // "Name;" is how an empty value is sent; "Name:" would remove the header.
    if (!cabecalhos.add(valor.empty() ? nome + ";" : nome + ": " + valor)) return falha("sem memória");
  }
  // No header of libcurl's own beyond the transport ones.
  if (!temAccept && !cabecalhos.add("Accept:")) return falha("sem memória");
  if (!temTipo && !cabecalhos.add("Content-Type:")) return falha("sem memória");
  if (!cabecalhos.add("Expect:")) return falha("sem memória");

  if (base::Erro e = ctx.erro()) return falha(e.mensagem(), e);

  std::lock_guard<std::mutex> guarda(impl_->trava);
  if (impl_->c == nullptr) {
    impl_->c = C;
    impl_->easy = C->easy_init();
    impl_->multi = C->multi_init();
  }
  CURL* h = impl_->easy;
  if (h == nullptr || impl_->multi == nullptr) return falha("libcurl não pôde ser iniciada");
  C->easy_reset(h);

  Troca troca;
  troca.limite = &limite;
  impl_->erro[0] = '\0';

  C->easy_setopt(h, CURLOPT_URL, req.url.c_str());
  C->easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  C->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  C->easy_setopt(h, CURLOPT_VERBOSE, 0L);
  C->easy_setopt(h, CURLOPT_ERRORBUFFER, impl_->erro);
  C->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  C->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  C->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  C->easy_setopt(h, CURLOPT_MAXREDIRS, kMaximoDeRedirecionamentos);
  C->easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdadeMaximaDaConexaoS);
  C->easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  C->easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos.l);
  C->easy_setopt(h, CURLOPT_HEADERFUNCTION, aoReceberCabecalho);
  C->easy_setopt(h, CURLOPT_HEADERDATA, &troca);
  C->easy_setopt(h, CURLOPT_WRITEFUNCTION, aoReceberCorpo);
  C->easy_setopt(h, CURLOPT_WRITEDATA, &troca);

  // Trust: the system store, or the files the environment names.
  std::string arquivoCA = variavel("SSL_CERT_FILE");
  std::string pastaCA = variavel("SSL_CERT_DIR");
  if (!arquivoCA.empty()) C->easy_setopt(h, CURLOPT_CAINFO, arquivoCA.c_str());
  if (!pastaCA.empty()) C->easy_setopt(h, CURLOPT_CAPATH, pastaCA.c_str());

  // Proxies: libcurl reads http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY
  // itself; the upper-case HTTP_PROXY, which it leaves alone, is honoured
  // here when the lower-case one is not set. The machine itself is never
  // reached through a proxy.
  std::string proxy;
  if (loopback(hostDaURL(req.url))) {
    C->easy_setopt(h, CURLOPT_PROXY, "");
  } else if (req.url.rfind("http://", 0) == 0 || req.url.rfind("HTTP://", 0) == 0) {
    if (std::getenv("http_proxy") == nullptr) {
      proxy = variavel("HTTP_PROXY");
      if (!proxy.empty()) C->easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    }
  }

  if (req.metodo == "GET" && !req.corpo) {
    C->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.metodo == "HEAD") {
    C->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    bool semCorpoEsperado = req.metodo == "POST" || req.metodo == "PUT" || req.metodo == "PATCH";
    if (req.corpo || semCorpoEsperado) {
      // POST and friends without a body still say Content-Length: 0.
      const std::string& corpo = req.corpo ? *req.corpo : std::string();
      C->easy_setopt(h, CURLOPT_POST, 1L);
      C->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
      C->easy_setopt(h, CURLOPT_POSTFIELDS, req.corpo ? req.corpo->data() : "");
    }
    if (req.metodo != "POST") C->easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.metodo.c_str());
  }

  // Time: the client's own limit per exchange and the context's deadline.
  long limiteMs = impl_->tempoTotal.count() > 0 ? static_cast<long>(impl_->tempoTotal.count()) : 0;
  bool limiteDoCliente = limiteMs > 0;
  if (auto prazo = ctx.prazo()) {
    auto resta = std::chrono::duration_cast<milliseconds>(*prazo - base::Relogio::now()) + kFolgaDoPrazo;
    long restaMs = std::max<long>(1, static_cast<long>(resta.count()));
    if (limiteMs == 0 || restaMs < limiteMs) {
      limiteMs = restaMs;
      limiteDoCliente = false;
    }
  }
  C->easy_setopt(h, CURLOPT_TIMEOUT_MS, limiteMs);
  C->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   limiteMs > 0 ? std::min(limiteMs, kTempoDeConexaoPadraoMs) : kTempoDeConexaoPadraoMs);

  CURLM* m = impl_->multi;
  if (C->multi_add_handle(m, h) != CURLM_OK) return falha("libcurl recusou a transferência");

  CURLcode resultado = CURLE_OK;
  bool terminou = false;
  base::Erro doContexto;
  while (!terminou) {
    int ativos = 0;
    CURLMcode mc = C->multi_perform(m, &ativos);
    if (mc != CURLM_OK) {
      resultado = CURLE_FAILED_INIT;
      std::snprintf(impl_->erro, CURL_ERROR_SIZE, "%s", C->multi_strerror(mc));
      break;
    }
    int naFila = 0;
    while (CURLMsg* msg = C->multi_info_read(m, &naFila)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        resultado = msg->data.result;
        terminou = true;
      }
    }
    if (terminou) break;
    if ((doContexto = ctx.erro())) break;
    auto espera = kIntervaloDeVigia;
    if (auto prazo = ctx.prazo()) {
      auto resta = std::chrono::duration_cast<milliseconds>(*prazo - base::Relogio::now()) + milliseconds{1};
      espera = std::clamp(resta, milliseconds{1}, kIntervaloDeVigia);
    }
    mc = C->multi_poll(m, nullptr, 0, static_cast<int>(espera.count()), nullptr);
    if (mc != CURLM_OK) {
      resultado = CURLE_FAILED_INIT;
      std::snprintf(impl_->erro, CURL_ERROR_SIZE, "%s", C->multi_strerror(mc));
      break;
    }
  }
  // Removing an unfinished transfer abandons it and drops its connection.
  C->multi_remove_handle(m, h);

  RespostaHTTP& resposta = troca.resposta;
  bool temResposta = troca.cabecalhosCompletos && troca.blocoFinal;
  if (terminou && (resultado == CURLE_OK || (resultado == CURLE_WRITE_ERROR && troca.cortado))) {
    if (!temResposta && resposta.status == 0) {
      // Ended without a header block we saw (it should not happen): report it.
      long codigo = 0;
      C->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &codigo);
      resposta.status = static_cast<int>(codigo);
    }
    return std::move(resposta);
  }

  base::Erro erro;
  if (!doContexto && ctx.terminado() && (!terminou || resultado == CURLE_OPERATION_TIMEDOUT ||
                                         resultado == CURLE_ABORTED_BY_CALLBACK)) {
    doContexto = ctx.erro();
  }
  if (doContexto) {
    erro = falha(doContexto.mensagem(), doContexto);
  } else if (resultado == CURLE_OPERATION_TIMEDOUT && limiteDoCliente) {
    erro = falha("limite de " + duracaoCompacta(impl_->tempoTotal) + " do cliente HTTP esgotado");
  } else {
    std::string motivo = impl_->erro[0] != '\0' ? std::string(impl_->erro) : C->easy_strerror(resultado);
    erro = falha(motivo);
  }
  if (temResposta) {
    // The answer arrived and its body stopped short.
    resposta.erroDeLeitura = erro;
    return std::move(resposta);
  }
  return erro;
}

}  // namespace kivo
