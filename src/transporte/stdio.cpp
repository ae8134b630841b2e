#include "transporte/stdio.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/arquivo.h"
#include "base/duracao.h"
#include "base/reserva_de_memoria.h"
#include "base/texto.h"
#include "json/json.h"
#include "mcp/protocolo.h"
#include "transporte/saida.h"

namespace transporte {

namespace {

// Lines out of a descriptor. The buffer starts at 64 KiB and grows up to
// 8 MiB, which must hold a whole line with its line end. A line given is a
// view into the buffer, valid until the next read.
class LeitorDeLinhas {
 public:
  explicit LeitorDeLinhas(int fd) : fd_(fd) { buf_.resize(kLinhaInicial); }

  // A line already read (without its line end), if any; at the end of input
  // the last line may lack its line feed.
  bool proxima(std::string_view& linha) {
    if (const void* nl = std::memchr(buf_.data() + ini_, '\n', fim_ - ini_)) {
      size_t pos = static_cast<const char*>(nl) - buf_.data();
      linha = cortarCR(std::string_view(buf_.data() + ini_, pos - ini_));
      ini_ = pos + 1;
      return true;
    }
    if (eof_ && ini_ < fim_) {
      linha = cortarCR(std::string_view(buf_.data() + ini_, fim_ - ini_));
      ini_ = fim_;
      return true;
    }
    return false;
  }

  // The input ended and every line has been given.
  bool acabou() const { return eof_ && ini_ == fim_; }

  // One read into the buffer (call once no whole line is left in it).
  base::Erro ler() {
    if (ini_ > 0) {
      std::memmove(buf_.data(), buf_.data() + ini_, fim_ - ini_);
      fim_ -= ini_;
      ini_ = 0;
    }
    if (fim_ == buf_.size()) {
      if (buf_.size() >= kLinhaMaxima) return base::Erro::novo("mcp: linha de entrada maior que 8 MiB");
      buf_.resize(std::min(buf_.size() * 2, kLinhaMaxima));
    }
    for (;;) {
      ssize_t n = ::read(fd_, buf_.data() + fim_, buf_.size() - fim_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Erro::novo(std::string("mcp: leitura da entrada: ") + base::textoDoSistema(errno));
      }
      if (n == 0) {
        eof_ = true;
      } else {
        fim_ += static_cast<size_t>(n);
      }
      return {};
    }
  }

  int fd() const { return fd_; }

 private:
  static std::string_view cortarCR(std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  }

  int fd_;
  std::vector<char> buf_;
  size_t ini_ = 0, fim_ = 0;
  bool eof_ = false;
};

// What woke the loop.
struct Despertar {
  bool entrada = false;  // the input can be read (data, its end or an error)
  bool sinal = false;    // the wake-up descriptor: the context was cancelled
  bool aviso = false;    // a call ended
};

// Waits on the input (when `lerEntrada`), the wake-up descriptor and the
// calls' notice.
base::Erro esperar(int entrada, bool lerEntrada, int despertador, int aviso, Despertar& d) {
  pollfd fds[3];
  nfds_t n = 0;
  int iEntrada = -1, iSinal = -1, iAviso = -1;
  if (lerEntrada) {
    iEntrada = static_cast<int>(n);
    fds[n++] = {entrada, POLLIN, 0};
  }
  if (despertador >= 0) {
    iSinal = static_cast<int>(n);
    fds[n++] = {despertador, POLLIN, 0};
  }
  if (aviso >= 0) {
    iAviso = static_cast<int>(n);
    fds[n++] = {aviso, POLLIN, 0};
  }
  for (;;) {
    int r = ::poll(fds, n, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Erro::novo(std::string("mcp: espera pela entrada: ") + base::textoDoSistema(errno));
    }
    // Anything on the input (data, its end, an error) is for read().
    d.entrada = iEntrada >= 0 && fds[iEntrada].revents != 0;
    d.sinal = iSinal >= 0 && (fds[iSinal].revents & POLLIN) != 0;
    d.aviso = iAviso >= 0 && (fds[iAviso].revents & POLLIN) != 0;
    return {};
  }
}

// After a termination signal, the answers still owed get kPrazoDeSaida to be
// written; then the output is cut (see Saida::cortar), so that a host that
// stopped reading cannot hold the process. Watches the wake-up descriptor
// from a thread of its own: the loop's thread may be the one blocked.
class PrazoDoEncerramento {
 public:
  PrazoDoEncerramento(Saida& saida, int despertador) : saida_(saida), despertador_(despertador) {}
  ~PrazoDoEncerramento() { parar(); }

  base::Erro iniciar() {
    fim_ = base::Descritor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fim_.aberto()) return base::Erro::novo(std::string("eventfd: ") + base::textoDoSistema(errno));
    try {
      vigia_ = std::thread([this] { vigiar(); });
    } catch (const std::system_error& e) {
      return base::Erro::novo(std::string("mcp: vigia do encerramento: ") + e.what());
    }
    return {};
  }

  // Ends the watch (the loop is over) and waits for it.
  void parar() {
    if (!vigia_.joinable()) return;
    uint64_t um = 1;
    // A full counter (EAGAIN) already wakes the watch.
    while (::write(fim_.fd(), &um, sizeof um) < 0 && errno == EINTR) {
    }
    vigia_.join();
  }

 private:
  // Waits for `fds` (the end first, then perhaps the wake-up descriptor) at
  // most `espera` (negative: no limit): true when the end came, or when
  // waiting itself failed (there is nothing else to do then).
  static bool esperarOFim(pollfd* fds, nfds_t n, int espera, bool& sinal) {
    for (;;) {
      int r = ::poll(fds, n, espera);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return true;
      if (fds[0].revents != 0) return true;
      sinal = n > 1 && fds[1].revents != 0;
      return false;
    }
  }

  void vigiar() {
    pollfd fds[2] = {{fim_.fd(), POLLIN, 0}, {despertador_, POLLIN, 0}};
    bool sinal = false;
    if (esperarOFim(fds, 2, -1, sinal) || !sinal) return;
    const auto limite = std::chrono::steady_clock::now() + kPrazoDeSaida;
    for (;;) {
      auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
      if (resta.count() <= 0) break;
      if (esperarOFim(fds, 1, static_cast<int>(resta.count()), sinal)) return;
    }
    const std::string motivo = "a saída não foi lida em " + base::duracaoCompacta(kPrazoDeSaida) +
                               " depois do sinal de término";
    // Again while a write stays blocked: the signal may have come just
    // before that write began.
    while (saida_.cortar(motivo)) {
      if (esperarOFim(fds, 1, 10, sinal)) return;
    }
  }

  Saida& saida_;
  const int despertador_;
  base::Descritor fim_;  // readable once the loop is over
  std::thread vigia_;
};

// The calls in flight and the workers that run them.
// A call's progress written as lines of their own among the answers; nothing
// once the call has ended or been cancelled (its token is no longer active).
// A failed write is kept by the way out and ends the loop at the next answer.
class AvisadorDeLinhas final : public mcp::Avisador {
 public:
  AvisadorDeLinhas(Saida& saida, const base::Contexto& ctx) : saida_(saida), ctx_(ctx) {}
  void avisar(std::string linha) override {
    if (ctx_.terminado()) return;
    static_cast<void>(saida_.escrever(linha));
  }

 private:
  Saida& saida_;
  const base::Contexto& ctx_;
};

class Chamadas {
 public:
  Chamadas(const mcp::Servidor& servidor, Saida& escritor, size_t maximo)
      : servidor_(servidor), escritor_(escritor), maximo_(maximo) {}
  ~Chamadas() { encerrar(); }

  base::Erro iniciar() {
    aviso_ = base::Descritor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (aviso_.fd() < 0) return base::Erro::novo(std::string("eventfd: ") + base::textoDoSistema(errno));
    return {};
  }
  int aviso() const { return aviso_.fd(); }

  bool cheio() {
    std::lock_guard trava(mu_);
    return emVoo_.size() >= maximo_;
  }

  // Hands `pedido` to a worker under a context of its own, child of `ctx`.
  // `inicializado` is the handshake's state when the line was read, so a
  // later initialize cannot change how this call is answered.
  void lancar(const base::Contexto& ctx, std::unique_ptr<mcp::Pedido> pedido, bool inicializado,
              bool elicitacao) {
    Tarefa t;
    t.ctx = ctx.comCancelamento();
    t.inicializado = inicializado;
    t.elicitacao = elicitacao;
    {
      std::lock_guard trava(mu_);
      t.numero = ++proximo_;
      std::string chave;
      if (!pedido->req->ehNotificacao()) chave = mcp::chaveDoId(*pedido->req->ID);
      emVoo_.push_back(EmVoo{t.numero, std::move(chave), t.ctx, false});
      t.pedido = std::move(pedido);
      fila_.push_back(std::move(t));
      if (ociosos_ == 0 && trabalhadores_.size() < maximo_) trabalhadores_.emplace_back([this] { trabalhar(); });
    }
    temTarefa_.notify_one();
  }

  // The client gave up on `chave`: each call in flight under that id is
  // cancelled and will not be answered.
  void cancelar(const std::string& chave) {
    std::lock_guard trava(mu_);
    for (auto& e : emVoo_) {
      if (e.chave.empty() || e.chave != chave) continue;
      e.esquecida = true;
      e.ctx.cancelar();
    }
  }

  // A response line of the client: when its id is one of this server's own
  // (kPrefixoDaPergunta), it is taken here (an id no question waits for is
  // ignored) and true is given; any other line is the loop's.
  bool responder(const json::Documento& doc) {
    json::Valor raiz = doc.raiz();
    if (raiz.tipo() != json::Tipo::Objeto || json::ultimoExato(raiz, "method")) return false;
    auto id = json::ultimoExato(raiz, "id");
    if (!id || id->tipo() != json::Tipo::Texto || !id->texto().starts_with(kPrefixoDaPergunta)) return false;
    auto resultado = json::ultimoExato(raiz, "result");
    std::lock_guard trava(mu_);
    auto it = perguntas_.find(id->texto());
    if (it == perguntas_.end() || it->second.respondida) return true;
    it->second.respondida = true;
    if (resultado) json::escreverCompacto(it->second.resultado.emplace(), *resultado);
    respondida_.notify_all();
    return true;
  }

  // The input ended: no question can be answered any more. Those waiting end
  // now, unconfirmed, and later ones are not asked.
  void semEntrada() {
    std::lock_guard trava(mu_);
    semEntrada_ = true;
    for (auto& [id, p] : perguntas_) p.respondida = true;
    respondida_.notify_all();
  }

  // Every call in flight cancelled and left unanswered (nobody can read it).
  void abandonar() {
    std::lock_guard trava(mu_);
    for (auto& e : emVoo_) {
      e.esquecida = true;
      e.ctx.cancelar();
    }
  }

  // Consumes the notice; gives the first failure to write an answer, if any.
  base::Erro conferir() {
    uint64_t n = 0;
    while (::read(aviso_.fd(), &n, sizeof n) < 0 && errno == EINTR) {
    }
    std::lock_guard trava(mu_);
    return falha_;
  }

  // Waits until no call is in flight, then stops the workers.
  void encerrar() {
    {
      std::unique_lock trava(mu_);
      semChamadas_.wait(trava, [&] { return emVoo_.empty(); });
      parar_ = true;
    }
    temTarefa_.notify_all();
    for (auto& t : trabalhadores_) {
      if (t.joinable()) t.join();
    }
    trabalhadores_.clear();
  }

  base::Erro falha() {
    std::lock_guard trava(mu_);
    return falha_;
  }

 private:
  // The ids of this server's own requests: a client's id may be any JSON
  // value, but the answers to these are told apart by the prefix and kept
  // apart from the calls' ids in a map of their own.
  static constexpr std::string_view kPrefixoDaPergunta = "kivo-mcp/pergunta/";

  // Asking the person for one call: the request written as a line of its
  // own, the answer awaited while the loop goes on reading.
  class Perguntador final : public mcp::Perguntador {
   public:
    explicit Perguntador(Chamadas& c) : c_(c) {}
    std::optional<std::string> perguntar(const base::Contexto& ctx, std::string_view metodo, std::string_view params,
                                         base::Relogio::time_point prazo) override {
      return c_.perguntar(ctx, metodo, params, prazo);
    }

   private:
    Chamadas& c_;
  };

  struct Pergunta {
    bool respondida = false;
    std::optional<std::string> resultado;  // compact JSON; none: an error answered
  };

  std::optional<std::string> perguntar(const base::Contexto& ctx, std::string_view metodo, std::string_view params,
                                       base::Relogio::time_point prazo) {
    std::string id;
    {
      std::lock_guard trava(mu_);
      if (semEntrada_) return std::nullopt;
      id = std::string(kPrefixoDaPergunta) + std::to_string(++proximaPergunta_);
      perguntas_.emplace(id, Pergunta{});
    }
    std::string linha;
    json::Escritor w(linha);
    w.abrirObjeto();
    w.chave("jsonrpc");
    w.texto("2.0");
    w.chave("id");
    w.texto(id);
    w.chave("method");
    w.texto(metodo);
    w.chave("params");
    static_cast<void>(w.brutoNaForma(params));  // written by the core: valid JSON
    w.fecharObjeto();
    std::optional<std::string> resultado;
    if (!escritor_.escrever(linha)) {
      std::unique_lock trava(mu_);
      // The context has no notice of its own: it is looked at every tenth of
      // a second, which bounds how long a cancelled question lingers.
      while (!ctx.terminado() && base::Relogio::now() < prazo) {
        auto& p = perguntas_.at(id);
        if (p.respondida) break;
        respondida_.wait_until(trava, std::min(prazo, base::Relogio::now() + std::chrono::milliseconds(100)));
      }
      auto& p = perguntas_.at(id);
      if (p.respondida && !ctx.terminado()) resultado = std::move(p.resultado);
    }
    std::lock_guard trava(mu_);
    perguntas_.erase(id);
    return resultado;
  }

  struct Tarefa {
    uint64_t numero = 0;
    base::Contexto ctx = base::Contexto::fundo();
    bool inicializado = false;
    bool elicitacao = false;
    std::unique_ptr<mcp::Pedido> pedido;
  };
  struct EmVoo {
    uint64_t numero;
    std::string chave;  // the id, compact; empty for a call sent as a notification
    base::Contexto ctx;
    bool esquecida;  // cancelled by the client: no answer
  };

  void trabalhar() {
    for (;;) {
      Tarefa t;
      {
        std::unique_lock trava(mu_);
        ++ociosos_;
        temTarefa_.wait(trava, [&] { return parar_ || !fila_.empty(); });
        --ociosos_;
        if (fila_.empty()) return;
        t = std::move(fila_.front());
        fila_.pop_front();
      }
      executar(t);
    }
  }

  void executar(Tarefa& t) {
    mcp::Conexao conexao;
    conexao.inicializado.store(t.inicializado, std::memory_order_relaxed);
    conexao.elicitacao.store(t.elicitacao, std::memory_order_relaxed);
    Perguntador perguntador(*this);
    conexao.perguntador = &perguntador;
    AvisadorDeLinhas avisador(escritor_, t.ctx);
    conexao.avisador = &avisador;
    auto linha = servidor_.responder(t.ctx, conexao, t.pedido->req);
    t.pedido.reset();
    bool esquecida = false;
    {
      std::lock_guard trava(mu_);
      auto it = std::find_if(emVoo_.begin(), emVoo_.end(), [&](const EmVoo& e) { return e.numero == t.numero; });
      if (it != emVoo_.end()) {
        esquecida = it->esquecida;
        // Taken off before the answer is written: a cancel that arrives now
        // finds the call finished, and is ignored.
        emVoo_.erase(it);
      }
    }
    if (linha && !esquecida) {
      base::Erro e = escritor_.escrever(linha->texto);
      if (e && linha->resposta) {
        std::lock_guard trava(mu_);
        if (!falha_) falha_ = base::Erro::comPrefixo("mcp: resposta não pôde ser escrita: ", e);
      }
    }
    linha.reset();
    base::ReservaDeMemoria::devolver();
    {
      std::lock_guard trava(mu_);
      if (emVoo_.empty()) semChamadas_.notify_all();
    }
    uint64_t um = 1;
    // A full counter (EAGAIN) already wakes the loop.
    while (::write(aviso_.fd(), &um, sizeof um) < 0 && errno == EINTR) {
    }
  }

  const mcp::Servidor& servidor_;
  Saida& escritor_;
  const size_t maximo_;
  base::Descritor aviso_;  // readable after a call ended

  std::mutex mu_;  // guards everything below
  std::condition_variable temTarefa_;
  std::condition_variable semChamadas_;
  std::condition_variable respondida_;  // a question was answered
  std::map<std::string, Pergunta, std::less<>> perguntas_;  // by id
  uint64_t proximaPergunta_ = 0;
  bool semEntrada_ = false;
  std::deque<Tarefa> fila_;
  std::vector<EmVoo> emVoo_;
  std::vector<std::thread> trabalhadores_;
  size_t ociosos_ = 0;
  uint64_t proximo_ = 0;
  bool parar_ = false;
  base::Erro falha_;
};

}  // namespace

base::Erro Atender(const mcp::Servidor& servidor, const base::Contexto& ctx, int entrada, int saida,
                   OpcoesDeStdio opcoes) {
  const size_t maximo = std::clamp<size_t>(opcoes.chamadas, 1, kChamadasMaximas);
  const int despertador = opcoes.despertador;
  mcp::Conexao conexao;
  LeitorDeLinhas leitor(entrada);
  Saida escritor(saida);
  // Declared before the calls: stopped after their workers are.
  PrazoDoEncerramento prazo(escritor, despertador);
  if (despertador >= 0) {
    if (auto e = prazo.iniciar()) return e;
  }
  Chamadas chamadas(servidor, escritor, maximo);
  // With one call at a time the loop runs it itself, and its progress goes
  // out the same way.
  AvisadorDeLinhas avisador(escritor, ctx);
  conexao.avisador = &avisador;
  if (maximo > 1) {
    if (auto e = chamadas.iniciar()) return e;
  }

  // The loop's own end: the error it returns, once the calls in flight are over.
  auto terminar = [&](base::Erro e) {
    chamadas.semEntrada();
    if (e) chamadas.abandonar();
    chamadas.encerrar();
    if (!e) e = chamadas.falha();
    return e;
  };

  for (;;) {
    std::string_view linha;
    const bool pausado = maximo > 1 && chamadas.cheio();
    if (!pausado && leitor.proxima(linha)) {
      // Cancelled while a line was in hand: the calls in flight are
      // answered, and a line read after the signal is left alone.
      if (despertador >= 0 && ctx.terminado()) return terminar({});
      if (maximo > 1) {
        auto pedido = mcp::Pedido::ler(linha);
        if (pedido->texto.empty()) continue;
        if (pedido->doc && chamadas.responder(*pedido->doc)) continue;
        if (pedido->req.ok()) {
          if (auto chave = mcp::pedidoCancelado(*pedido->req)) {
            chamadas.cancelar(*chave);
            continue;
          }
          if (servidor.demorado(conexao, *pedido->req)) {
            chamadas.lancar(ctx, std::move(pedido), conexao.inicializado.load(std::memory_order_acquire),
                            conexao.elicitacao.load(std::memory_order_acquire));
            continue;
          }
        }
        auto r = servidor.responder(ctx, conexao, pedido->req);
        if (!r) continue;
        auto e = escritor.escrever(r->texto);
        // A failed write of an answer to a malformed line is kept by the
        // writer and ends the loop at the next response.
        if (e && r->resposta) return terminar(base::Erro::comPrefixo("mcp: resposta não pôde ser escrita: ", e));
        continue;
      }
      auto r = servidor.responderLinha(ctx, conexao, linha);
      if (!r) continue;
      auto e = escritor.escrever(r->texto);
      const bool resposta = r->resposta;
      r.reset();
      base::ReservaDeMemoria::devolver();
      if (e && resposta) return terminar(base::Erro::comPrefixo("mcp: resposta não pôde ser escrita: ", e));
      continue;
    }
    if (!pausado && leitor.acabou()) return terminar({});

    Despertar d;
    if (auto e = esperar(leitor.fd(), !pausado, despertador, chamadas.aviso(), d)) return terminar(e);
    if (d.sinal) return terminar({});
    if (d.aviso) {
      if (auto e = chamadas.conferir()) return terminar(e);
    }
    if (d.entrada) {
      if (auto e = leitor.ler()) return terminar(e);
    }
  }
}

}  // namespace transporte
