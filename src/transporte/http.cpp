#include "transporte/http.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "base/arquivo.h"
#include "base/ascii.h"
#include "base/reserva_de_memoria.h"
#include "base/url.h"
#include "json/json.h"
#include "mcp/estado_da_pergunta.h"
#include "mcp/moderno.h"
#include "mcp/protocolo.h"
#include "transporte/ambiguidade.h"
#include "transporte/fluxo_da_resposta.h"
#include "transporte/midia.h"
#include "transporte/cabecalhos_mcp.h"

namespace transporte {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using Relogio = std::chrono::steady_clock;
using Pedido = bhttp::request<bhttp::string_body>;
using Resposta = bhttp::response<bhttp::string_body>;

constexpr std::string_view kEndpoint = "/mcp";
constexpr std::string_view kMetadados = "/.well-known/oauth-protected-resource";
constexpr size_t kBlocoDeLeitura = 16 << 10;

// What one request was, for its log line and the metrics.
struct Relato {
  std::string metodo;      // the MCP method's label ("-" when none was read)
  std::string ferramenta;  // a tool the registry knows, else empty
  Metricas::Desfecho desfecho = Metricas::Desfecho::Ok;
  bool mcp = false;       // a request to the MCP endpoint
};

struct Atendido {
  Resposta resposta;
  Relato relato;
  // The answer went out already, as an event stream (its head is `resposta`'s).
  bool escrito = false;
};

// A JSON-RPC error with no id, for the refusals that come before a request is read.
std::string erroSemId(int64_t codigo, std::string mensagem) {
  return mcp::codificarResposta(std::nullopt, std::nullopt, mcp::erroRPC{codigo, std::move(mensagem), {}});
}

Resposta resposta(const Pedido& p, bhttp::status status, std::string corpo, std::string_view tipo) {
  Resposta r{status, p.version()};
  r.set(bhttp::field::server, "kivo-mcp");
  if (!corpo.empty() || status != bhttp::status::accepted) r.set(bhttp::field::content_type, tipo);
  r.set(bhttp::field::cache_control, "no-store");
  r.keep_alive(p.keep_alive());
  r.body() = std::move(corpo);
  r.prepare_payload();
  return r;
}

Resposta respostaJSON(const Pedido& p, bhttp::status status, std::string corpo) {
  return resposta(p, status, std::move(corpo), "application/json");
}

// The HTTP status that goes with a JSON-RPC error: the refusals of the
// request itself are 400 (the method unknown to a 2026-07-28 client, 404);
// an error of a well-formed request travels in a 200, as a result does.
bhttp::status statusDoErro(const std::optional<mcp::erroRPC>& erro, bool moderno) {
  if (!erro) return bhttp::status::ok;
  switch (erro->Code) {
    case -32700:
    case -32600:
    case -32020:
    case -32022:
    case -32003:
      return bhttp::status::bad_request;
    case -32601:
      return moderno ? bhttp::status::not_found : bhttp::status::ok;
    default:
      return bhttp::status::ok;
  }
}

std::string_view sv(beast::string_view v) { return std::string_view(v.data(), v.size()); }

std::string agoraRFC3339() {
  auto agora = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(agora);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[64];
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000;
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return b;
}

// A request id a balancer sent, when it is a plain token; else none.
bool idLimpo(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// One accepted connection. `ociosa` is read and written only on the
// connection's strand; the drain reaches it by posting there.
struct Ligacao {
  explicit Ligacao(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  bool ociosa = false;
};

class Servico {
 public:
  Servico(const mcp::Servidor& servidor, const OpcoesDeHTTP& op)
      : servidor_(servidor),
        op_(op),
        pool_(std::max<size_t>(1, op.emVoo)),
        controle_(net::make_strand(io_)),
        aceitador_(controle_),
        limiteDaDrenagem_(controle_),
        raiz_(base::Contexto::fundo().comCancelamento()) {
    std::random_device rd;
    prefixo_ = std::to_string(rd() % 100000);
  }

  base::Erro rodar();

 private:
  base::Erro escutar();
  void hostsAceitos(uint16_t porta);
  net::awaitable<void> aceitar();
  net::awaitable<void> atender(std::shared_ptr<Ligacao> l);
  net::awaitable<void> vigiar(std::shared_ptr<Ligacao> l, base::Contexto ctx, std::shared_ptr<bool> fim);
  net::awaitable<void> esperarSinal();
  void drenar();
  void ligacaoTerminou();
  net::awaitable<Atendido> tratar(std::shared_ptr<Ligacao> l, Pedido& p, std::string_view id);
  // `avisador`: where a call's progress goes (none: the client takes no
  // event stream).
  Atendido tratarMCP(const base::Contexto& ctx, const Pedido& p, mcp::Avisador* avisador);
  std::optional<Resposta> recusaDeOrigem(const Pedido& p) const;
  void registrar(const Pedido& p, const Atendido& a, std::string_view id, Relogio::duration d);

  const mcp::Servidor& servidor_;
  const OpcoesDeHTTP& op_;
  net::io_context io_;
  net::thread_pool pool_;
  // The acceptor, the signal's wait and the drain's timer live on this strand.
  net::strand<net::io_context::executor_type> controle_;
  tcp::acceptor aceitador_;
  net::steady_timer limiteDaDrenagem_;
  base::Contexto raiz_;  // the calls' context: cancelled only when the drain's time is up
  std::vector<std::string> hosts_;  // Host values answered (lower case); empty: any
  std::string prefixo_;
  std::atomic<uint64_t> contador_{0};
  std::atomic<size_t> emVoo_{0};
  std::atomic<bool> drenando_{false};
  std::mutex mu_;  // guards ligacoes_
  std::set<std::shared_ptr<Ligacao>> ligacoes_;
  std::mutex log_;  // one log line at a time
};

void Servico::hostsAceitos(uint16_t porta) {
  std::string p = ":" + std::to_string(porta);
  const EnderecoDeEscuta& e = op_.endereco;
  auto com = [&](const std::string& h) {
    hosts_.push_back(h + p);
    if (porta == 80) hosts_.push_back(h);
  };
  if (e.loopback) {
    com("localhost");
    com("127.0.0.1");
    com("[::1]");
    if (e.ip != "127.0.0.1" && e.ip != "::1") com(e.ip);
  } else if (e.ip != "0.0.0.0" && e.ip != "::") {
    com(e.v6 ? "[" + e.ip + "]" : e.ip);
  }
  if (!op_.urlPublica.empty()) {
    if (auto u = base::analisarURL(op_.urlPublica); u && !u->host.empty()) {
      std::string h = base::emMinusculasASCII(u->host);
      hosts_.push_back(h);
      // The default port may be left out, or written.
      if (h.find(':', h.rfind(']') == std::string::npos ? 0 : h.rfind(']')) == std::string::npos) {
        hosts_.push_back(h + (u->esquema == "https" ? ":443" : ":80"));
      }
    }
  } else if (!e.loopback && (e.ip == "0.0.0.0" || e.ip == "::")) {
    // Bound to every interface with no public address named: any Host.
    hosts_.clear();
  }
}

base::Erro Servico::escutar() {
  boost::system::error_code ec;
  auto ip = net::ip::make_address(op_.endereco.ip, ec);
  if (ec) return base::Erro::novo("endereço HTTP inválido: " + ec.message());
  tcp::endpoint ponto(ip, op_.endereco.porta);
  auto falha = [&](std::string_view passo) {
    return base::Erro::novo("não foi possível escutar em " + op_.endereco.texto() + ": " + std::string(passo) +
                            ": " + ec.message());
  };
  aceitador_.open(ponto.protocol(), ec);
  if (ec) return falha("socket");
  aceitador_.set_option(net::socket_base::reuse_address(true), ec);
  if (ec) return falha("SO_REUSEADDR");
  if (op_.endereco.v6) {
    aceitador_.set_option(net::ip::v6_only(true), ec);
    if (ec) return falha("IPV6_V6ONLY");
  }
  aceitador_.bind(ponto, ec);
  if (ec) return falha("bind");
  aceitador_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return falha("listen");
  auto local = aceitador_.local_endpoint(ec);
  if (ec) return falha("getsockname");
  hostsAceitos(local.port());
  EnderecoDeEscuta real = op_.endereco;
  real.porta = local.port();
  if (op_.aoEscutar) op_.aoEscutar(real.texto());
  return {};
}

net::awaitable<void> Servico::aceitar() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket s(net::make_strand(io_));
    co_await aceitador_.async_accept(s, net::redirect_error(net::use_awaitable, ec));
    if (drenando_.load()) co_return;
    if (ec) {
      if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) co_return;
      // Out of descriptors and the like: the next connection may fare better.
      continue;
    }
    s.set_option(tcp::no_delay(true), ec);
    auto l = std::make_shared<Ligacao>(std::move(s));
    {
      std::lock_guard trava(mu_);
      ligacoes_.insert(l);
    }
    net::co_spawn(l->stream.get_executor(), atender(l), [this, l](std::exception_ptr) {
      {
        std::lock_guard trava(mu_);
        ligacoes_.erase(l);
      }
      ligacaoTerminou();
    });
  }
}

// Closing the connection while its request is served is that request's
// cancellation: its API call is abandoned and no answer is written.
net::awaitable<void> Servico::vigiar(std::shared_ptr<Ligacao> l, base::Contexto ctx, std::shared_ptr<bool> fim) {
  boost::system::error_code ec;
  co_await l->stream.socket().async_wait(tcp::socket::wait_read, net::redirect_error(net::use_awaitable, ec));
  if (ec || *fim) co_return;
  char c;
  ssize_t n = ::recv(l->stream.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // 0: the peer closed; an error other than "nothing yet": the connection is
  // gone. Bytes: the next request, pipelined; it waits its turn.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ctx.cancelar();
}

net::awaitable<void> Servico::atender(std::shared_ptr<Ligacao> l) {
  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    // Waiting for the next request: the idle limit, and the drain may end it.
    if (buffer.size() == 0) {
      l->ociosa = true;
      if (drenando_.load()) break;
      l->stream.expires_after(kOciosidade);
      size_t n = co_await l->stream.async_read_some(buffer.prepare(kBlocoDeLeitura),
                                                    net::redirect_error(net::use_awaitable, ec));
      l->ociosa = false;
      if (ec) break;
      buffer.commit(n);
    }
    // From its first byte, a whole request within its time, whatever pace
    // the client keeps.
    bhttp::request_parser<bhttp::string_body> leitor;
    leitor.header_limit(static_cast<uint32_t>(kCabecalhosMaximos));
    leitor.body_limit(kCorpoMaximo);
    l->stream.expires_after(kTempoDoPedido);
    co_await bhttp::async_read(l->stream, buffer, leitor, net::redirect_error(net::use_awaitable, ec));
    if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
      Pedido p;
      p.version(11);
      p.keep_alive(false);
      bool corpo = ec == bhttp::error::body_limit;
      Resposta r = respostaJSON(p, corpo ? bhttp::status::payload_too_large : bhttp::status::request_header_fields_too_large,
                        erroSemId(-32600, corpo ? "corpo grande demais: o limite é de 8 MiB"
                                                : "cabeçalhos grandes demais: o limite é de 16 KiB"));
      l->stream.expires_after(kTempoDaResposta);
      co_await bhttp::async_write(l->stream, r, net::redirect_error(net::use_awaitable, ec));
      break;
    }
    if (ec) break;
    Pedido p = leitor.release();
    auto inicio = Relogio::now();
    std::string id(sv(p["X-Request-Id"]));
    if (!idLimpo(id)) id = prefixo_ + "-" + std::to_string(contador_.fetch_add(1) + 1);

    Atendido a = co_await tratar(l, p, id);
    a.resposta.set("X-Request-Id", id);
    if (drenando_.load()) a.resposta.keep_alive(false);
    bool manter = a.resposta.keep_alive();
    // Counted before it is written: a client that reads the metrics right
    // after its answer finds its request there.
    if (a.relato.mcp) op_.metricas->pedido(a.relato.metodo, a.relato.desfecho);
    if (!a.escrito) {
      l->stream.expires_after(kTempoDaResposta);
      co_await bhttp::async_write(l->stream, a.resposta, net::redirect_error(net::use_awaitable, ec));
    }
    registrar(p, a, id, Relogio::now() - inicio);
    if (ec || !manter) break;
  }
  boost::system::error_code ec;
  l->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  l->stream.close();
}

net::awaitable<Atendido> Servico::tratar(std::shared_ptr<Ligacao> l, Pedido& p, std::string_view id) {
  std::string_view alvo(p.target().data(), p.target().size());
  std::string_view caminho = alvo.substr(0, std::min(alvo.find('?'), alvo.size()));
  const bool leitura = p.method() == bhttp::verb::get || p.method() == bhttp::verb::head;
  auto texto = [&](bhttp::status st, std::string corpo) {
    return Atendido{resposta(p, st, std::move(corpo), "text/plain; charset=utf-8"), {}};
  };

  if (caminho == "/healthz" && leitura) co_return texto(bhttp::status::ok, "ok\n");
  if (caminho == "/readyz" && leitura) {
    if (drenando_.load()) co_return texto(bhttp::status::service_unavailable, "encerrando\n");
    co_return texto(bhttp::status::ok, "pronto\n");
  }
  if (caminho == "/metrics" && leitura) {
    Atendido a{resposta(p, bhttp::status::ok, op_.metricas->texto(), "text/plain; version=0.0.4; charset=utf-8"),
               {}};
    co_return a;
  }
  if (!op_.metadados.empty() && (caminho == kMetadados || caminho == op_.caminhoDosMetadados)) {
    if (auto recusa = recusaDeOrigem(p)) co_return Atendido{std::move(*recusa), {}};
    if (!leitura) co_return texto(bhttp::status::method_not_allowed, "só GET\n");
    co_return Atendido{respostaJSON(p, bhttp::status::ok, op_.metadados), {}};
  }
  if (caminho != kEndpoint) co_return texto(bhttp::status::not_found, "não encontrado\n");

  Relato relato;
  relato.mcp = true;
  relato.metodo = "-";
  if (p.method() != bhttp::verb::post) {
    // No session and no stream of the server's own: only POST serves.
    Atendido a{respostaJSON(p, bhttp::status::method_not_allowed, erroSemId(-32600, "o endpoint MCP só aceita POST")),
               relato};
    a.resposta.set(bhttp::field::allow, "POST");
    a.relato.desfecho = Metricas::Desfecho::Recusado;
    co_return a;
  }
  if (auto recusa = recusaDeOrigem(p)) {
    relato.desfecho = Metricas::Desfecho::Recusado;
    co_return Atendido{std::move(*recusa), relato};
  }
  if (base::emMinusculasASCII(essencia(sv(p[bhttp::field::content_type]))) != "application/json") {
    relato.desfecho = Metricas::Desfecho::Recusado;
    co_return Atendido{respostaJSON(p, bhttp::status::unsupported_media_type,
                            erroSemId(-32600, "o corpo precisa ser application/json")),
                       relato};
  }
  if (!aceitaJSON(sv(p[bhttp::field::accept]))) {
    relato.desfecho = Metricas::Desfecho::Recusado;
    co_return Atendido{respostaJSON(p, bhttp::status::not_acceptable,
                            erroSemId(-32600, "o cliente precisa aceitar application/json")),
                       relato};
  }
  // At most so many at once; beyond them the balancer may try another replica.
  if (emVoo_.fetch_add(1) >= op_.emVoo) {
    emVoo_.fetch_sub(1);
    relato.desfecho = Metricas::Desfecho::Recusado;
    Atendido a{respostaJSON(p, bhttp::status::service_unavailable,
                    erroSemId(-32600, "pedidos demais em andamento; tente de novo em instantes")),
               relato};
    a.resposta.set(bhttp::field::retry_after, "1");
    co_return a;
  }
  op_.metricas->entrou();

  base::Contexto ctx = raiz_.comCancelamento();
  auto fim = std::make_shared<bool>(false);
  net::co_spawn(l->stream.get_executor(), vigiar(l, ctx, fim), net::detached);
  // The call runs on the pool; its progress, when the client takes an event
  // stream, turns the answer into one: the head and each notification go out
  // as they come, and the result is the stream's last event. A call that
  // sends no progress is answered with plain JSON.
  auto canal = std::make_shared<CanalDeAvisos>(l->stream.get_executor());
  auto feito = std::make_shared<std::optional<Atendido>>();  // touched on the strand only
  std::optional<AvisadorHTTP> avisador;
  if (p.version() == 11 && aceitaEventos(sv(p[bhttp::field::accept]))) avisador.emplace(canal);
  mcp::Avisador* av = avisador ? &*avisador : nullptr;
  net::co_spawn(
      pool_.get_executor(),
      [this, &ctx, &p, av]() -> net::awaitable<Atendido> {
        Atendido feito = tratarMCP(ctx, p, av);
        // This thread's permit for a large answer: the answer is built.
        base::ReservaDeMemoria::devolver();
        co_return feito;
      },
      [canal, feito](std::exception_ptr, Atendido a) {
        auto pronto = std::make_shared<Atendido>(std::move(a));
        net::post(canal->executor, [canal, feito, pronto] {
          *feito = std::move(*pronto);
          canal->terminou = true;
          canal->sinal.cancel();
        });
      });
  std::optional<bhttp::response<bhttp::empty_body>> cabeca;
  boost::system::error_code ecDoFluxo;
  for (;;) {
    while (!canal->fila.empty() && !ecDoFluxo) {
      if (!cabeca) {
        cabeca.emplace(bhttp::status::ok, p.version());
        cabeca->set(bhttp::field::server, "kivo-mcp");
        cabeca->set(bhttp::field::content_type, "text/event-stream");
        cabeca->set(bhttp::field::cache_control, "no-store");
        cabeca->set("X-Request-Id", id);
        cabeca->keep_alive(p.keep_alive() && !drenando_.load());
        cabeca->chunked(true);
        bhttp::response_serializer<bhttp::empty_body> sr(*cabeca);
        l->stream.expires_after(kTempoDaResposta);
        co_await bhttp::async_write_header(l->stream, sr, net::redirect_error(net::use_awaitable, ecDoFluxo));
        if (ecDoFluxo) break;
      }
      std::string evento = eventoSSE(canal->fila.front());
      canal->fila.pop_front();
      l->stream.expires_after(kTempoDaResposta);
      co_await net::async_write(l->stream, bhttp::make_chunk(net::buffer(evento)),
                                net::redirect_error(net::use_awaitable, ecDoFluxo));
    }
    // A client that stopped reading cancels the call, as one that left does.
    if (ecDoFluxo) ctx.cancelar();
    if (canal->terminou) break;
    canal->sinal.expires_at(net::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await canal->sinal.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
  Atendido a = std::move(**feito);
  if (cabeca) {
    // The result closes the stream the progress opened.
    a.escrito = true;
    if (!ecDoFluxo) {
      std::string evento = eventoSSE(a.resposta.body());
      l->stream.expires_after(kTempoDaResposta);
      co_await net::async_write(l->stream, bhttp::make_chunk(net::buffer(evento)),
                                net::redirect_error(net::use_awaitable, ecDoFluxo));
      if (!ecDoFluxo) {
        co_await net::async_write(l->stream, bhttp::make_chunk_last(), net::redirect_error(net::use_awaitable, ecDoFluxo));
      }
    }
    Resposta r{bhttp::status::ok, p.version()};
    r.set(bhttp::field::content_type, "text/event-stream");
    r.keep_alive(cabeca->keep_alive() && !ecDoFluxo);
    a.resposta = std::move(r);
  }
  *fim = true;
  boost::system::error_code ec;
  l->stream.socket().cancel(ec);
  op_.metricas->saiu();
  emVoo_.fetch_sub(1);
  co_return a;
}

std::optional<Resposta> Servico::recusaDeOrigem(const Pedido& p) const {
  // A page in a browser may send a request here; only the origins named may.
  auto origem = p.find(bhttp::field::origin);
  if (origem != p.end()) {
    std::string_view o(origem->value().data(), origem->value().size());
    bool permitida = false;
    for (const auto& aceita : op_.origens) permitida = permitida || base::iguaisSemCaixa(aceita, o);
    if (!permitida) {
      return respostaJSON(p, bhttp::status::forbidden, erroSemId(-32600, "origem não permitida: " + base::citar(o.substr(0, 128))));
    }
  }
  // A name that resolves here by rebinding is not this server's name.
  if (!hosts_.empty()) {
    std::string host = base::emMinusculasASCII(sv(p[bhttp::field::host]));
    bool conhecido = false;
    for (const auto& h : hosts_) conhecido = conhecido || h == host;
    if (!conhecido) {
      return respostaJSON(p, bhttp::status::forbidden,
                  erroSemId(-32600, "Host não atendido por este servidor: " + base::citar(host.substr(0, 128))));
    }
  }
  return std::nullopt;
}

Atendido Servico::tratarMCP(const base::Contexto& ctx, const Pedido& p, mcp::Avisador* avisador) {
  Atendido a;
  a.relato.mcp = true;
  a.relato.metodo = "-";
  auto recusar = [&](bhttp::status st, std::string corpo) {
    a.relato.desfecho = Metricas::Desfecho::Recusado;
    a.resposta = respostaJSON(p, st, std::move(corpo));
    return std::move(a);
  };

  Admissao quem = op_.admitir(ctx, sv(p[bhttp::field::authorization]));
  if (!quem.cliente) {
    if (quem.status == 503) {
      Atendido r = recusar(bhttp::status::service_unavailable, erroSemId(-32600, quem.motivo));
      r.resposta.set(bhttp::field::retry_after, "1");
      return r;
    }
    Atendido r = recusar(bhttp::status::unauthorized, erroSemId(-32600, quem.motivo));
    r.resposta.set(bhttp::field::www_authenticate, quem.desafio);
    return r;
  }

  const std::string& corpo = p.body();
  auto doc = json::analisar(corpo);
  if (!doc) return recusar(bhttp::status::bad_request, erroSemId(-32700, "mensagem ilegível"));
  if (auto onde = ambiguidade(doc->raiz())) {
    return recusar(bhttp::status::bad_request, erroSemId(-32600, "corpo ambíguo: " + *onde));
  }
  auto req = mcp::decodificarRequisicao(doc->raiz());
  if (!req) return recusar(bhttp::status::bad_request, erroSemId(-32600, "não é um pedido JSON-RPC"));
  a.relato.metodo = std::string(Metricas::rotuloDoMetodo(req->Method));
  if (req->JSONRPC != "2.0") {
    return recusar(bhttp::status::bad_request, erroSemId(-32600, "jsonrpc precisa ser \"2.0\""));
  }
  if (req->ID && req->ID->nulo()) {
    // An id is a text or a number; a request with a null one could be
    // answered to no one.
    return recusar(bhttp::status::bad_request, erroSemId(-32600, "o id de um pedido é texto ou número, nunca null"));
  }
  if (!req->ID) {
    // A tool call sent as a notification would run with no one to tell its
    // outcome to: over HTTP it is not carried out.
    if (req->Method == "tools/call") {
      return recusar(bhttp::status::bad_request, erroSemId(-32600, "tools/call precisa de id"));
    }
    a.resposta = resposta(p, bhttp::status::accepted, {}, {});
    return a;
  }

  mcp::Envelope envelope = mcp::lerEnvelope(req->Params);
  const bool moderno = envelope.era != mcp::Envelope::Era::Legada;
  CabecalhosMCP cabecalhos;
  auto ler = [&](std::string_view nome) -> std::optional<std::string_view> {
    auto it = p.find(beast::string_view(nome.data(), nome.size()));
    if (it == p.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
  };
  cabecalhos.versao = ler("MCP-Protocol-Version");
  cabecalhos.metodo = ler("Mcp-Method");
  cabecalhos.nome = ler("Mcp-Name");
  if (auto recusa = conferirCabecalhos(cabecalhos, *req, envelope)) {
    a.relato.desfecho = Metricas::Desfecho::Recusado;
    a.resposta = respostaJSON(p, bhttp::int_to_status(recusa->status), mcp::codificarResposta(req->ID, std::nullopt, recusa->erro));
    return a;
  }

  // The methods 2026-07-28 removed are unknown to a request of that era.
  if (envelope.era == mcp::Envelope::Era::Moderna && (req->Method == "initialize" || req->Method == "ping")) {
    a.relato.desfecho = Metricas::Desfecho::ErroRPC;
    a.resposta = respostaJSON(
        p, bhttp::status::not_found,
        mcp::codificarResposta(req->ID, std::nullopt,
                               mcp::erroRPC{-32601, "método desconhecido: " + base::citar(req->Method), {}}));
    return a;
  }
  if (req->Method == "tools/call" && req->Params) {
    if (auto c = mcp::decodificarChamada(*req->Params); c && servidor_.registro().tools().count(c->Name) > 0) {
      a.relato.ferramenta = std::string(c->Name);
    }
  }
  // No session: every request stands on its own, as if the handshake had
  // been made on it.
  mcp::Conexao conexao;
  conexao.inicializado.store(true, std::memory_order_relaxed);
  conexao.cliente = std::move(quem.cliente);
  // A question's state verifies only for the credential it was asked under.
  conexao.chamador = mcp::resumo(sv(p[bhttp::field::authorization]));
  conexao.avisador = avisador;
  auto inicio = Relogio::now();
  mcp::Saida saida = servidor_.despachar(ctx, conexao, *req);
  if (req->Method == "tools/call") {
    op_.metricas->chamada(Relogio::now() - inicio);
  }
  if (saida.erro) a.relato.desfecho = Metricas::Desfecho::ErroRPC;
  // An envelope the core refused is a malformed request, whatever its code.
  bhttp::status st = saida.erro && envelope.recusa ? bhttp::status::bad_request : statusDoErro(saida.erro, moderno);
  a.resposta = respostaJSON(p, st, mcp::codificarResposta(req->ID, std::move(saida.resultado), saida.erro));
  return a;
}

void Servico::registrar(const Pedido& p, const Atendido& a, std::string_view id, Relogio::duration d) {
  std::string_view alvo(p.target().data(), p.target().size());
  std::string_view caminho = alvo.substr(0, std::min(alvo.find('?'), alvo.size()));
  // The path is the client's text: only a known one is written as it is.
  bool conhecido = caminho == kEndpoint || caminho == "/healthz" || caminho == "/readyz" || caminho == "/metrics" ||
                   caminho.starts_with(kMetadados);
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", std::chrono::duration<double, std::milli>(d).count());
  std::string linha = agoraRFC3339() + " pedido=" + std::string(id) + " " +
                      std::string(p.method_string().data(), p.method_string().size()) + " " +
                      (conhecido ? std::string(caminho.substr(0, 64)) : std::string("(outro)")) +
                      " status=" + std::to_string(a.resposta.result_int()) + " ms=" + ms;
  if (a.relato.mcp) {
    linha += " mcp=" + a.relato.metodo;
    if (!a.relato.ferramenta.empty()) linha += " ferramenta=" + a.relato.ferramenta;
  }
  if (op_.registrar) {
    op_.registrar(linha);
    return;
  }
  linha += '\n';
  std::lock_guard trava(log_);
  static_cast<void>(base::escreverTodos(STDERR_FILENO, linha));
}

net::awaitable<void> Servico::esperarSinal() {
  int fd = ::dup(op_.despertador);
  if (fd < 0) co_return;
  net::posix::stream_descriptor despertador(controle_, fd);
  boost::system::error_code ec;
  co_await despertador.async_wait(net::posix::stream_descriptor::wait_read,
                                  net::redirect_error(net::use_awaitable, ec));
  drenar();
}

void Servico::drenar() {
  if (drenando_.exchange(true)) return;
  boost::system::error_code ec;
  aceitador_.close(ec);
  std::vector<std::shared_ptr<Ligacao>> todas;
  {
    std::lock_guard trava(mu_);
    todas.assign(ligacoes_.begin(), ligacoes_.end());
  }
  // Idle connections end now; busy ones after their answer.
  for (auto& l : todas) {
    net::post(l->stream.get_executor(), [l] {
      if (l->ociosa) l->stream.cancel();
    });
  }
  // The calls in flight get their deadline's worth of time, then are cancelled.
  limiteDaDrenagem_.expires_after(op_.prazoDaDrenagem);
  limiteDaDrenagem_.async_wait([this](boost::system::error_code e) {
    if (!e) raiz_.cancelar();
  });
  ligacaoTerminou();
}

void Servico::ligacaoTerminou() {
  if (!drenando_.load()) return;
  bool vazio;
  {
    std::lock_guard trava(mu_);
    vazio = ligacoes_.empty();
  }
  if (vazio) net::post(controle_, [this] { limiteDaDrenagem_.cancel(); });
}

base::Erro Servico::rodar() {
  if (base::Erro e = escutar()) return e;
  net::co_spawn(controle_, aceitar(), net::detached);
  if (op_.despertador >= 0) net::co_spawn(controle_, esperarSinal(), net::detached);
  // Two threads read and write the sockets; the calls run on the pool.
  std::thread segunda([this] {
    try {
      io_.run();
    } catch (...) {
    }
  });
  try {
    io_.run();
  } catch (...) {
  }
  segunda.join();
  pool_.join();
  return {};
}

}  // namespace

base::Erro AtenderHTTP(const mcp::Servidor& servidor, const OpcoesDeHTTP& opcoes) {
  if (!opcoes.admitir || opcoes.metricas == nullptr) return base::Erro::novo("HTTP: configuração incompleta");
  try {
    Servico s(servidor, opcoes);
    return s.rodar();
  } catch (const std::exception& e) {
    return base::Erro::novo(std::string("HTTP: ") + e.what());
  }
}

}  // namespace transporte
