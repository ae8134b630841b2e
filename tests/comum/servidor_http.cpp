// The scripted test server over cpp-httplib. Debian ships cpp-httplib as a
// compiled library built with TLS, so the TLS switch must be on here for the
// declarations to match it.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include "comum/servidor_http.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace teste {

namespace {

// The server cannot start: the tests cannot run at all.
[[noreturn]] void falhar(const std::string& motivo) {
  // Writes the reason to stderr and aborts, so a server that cannot start stops the whole test
  // binary at once.
  std::fprintf(stderr, "servidor de teste: %s\n", motivo.c_str());
  std::abort();
}

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One thread per accepted connection, counted: the tests want to know how
// many TCP connections a client opened.
class FilaPorConexao : public httplib::TaskQueue {
 public:
  // cpp-httplib hands each accepted connection to enqueue as one task, so counting calls counts
  // TCP connections; the counter lives in Impl, outside this queue.
  explicit FilaPorConexao(std::atomic<size_t>& contador) : contador_(contador) {}
  void enqueue(std::function<void()> fn) override {
    contador_.fetch_add(1);
    std::lock_guard<std::mutex> g(m_);
    // Each task gets its own thread at once, so a delayed or dripping answer never holds up
    // another connection.
    threads_.emplace_back(std::move(fn));
  }
  void shutdown() override {
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> g(m_);
      // The threads are moved out under the lock and joined without it, so enqueue is never left
      // waiting on the mutex while they finish.
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }

 private:
  std::atomic<size_t>& contador_;
  std::mutex m_;
  std::vector<std::thread> threads_;
};

// A self-signed certificate for 127.0.0.1 and localhost, written as PEM files
// into `pasta` (cert.pem, chave.pem, and certs/<hash>.0 for a CA folder).
void gerarCertificado(const std::filesystem::path& pasta) {
  // A P-256 key; the certificate below is signed with it, by itself.
  EVP_PKEY* chave = EVP_EC_gen("P-256");
  if (chave == nullptr) falhar("EVP_EC_gen falhou");
  X509* cert = X509_new();
  // Version index 2 is X.509 v3, which the extensions added below require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)));
  // Valid from an hour in the past until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, chave);
  X509_NAME* nome = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                             0);
  // Issuer equals subject: the certificate is self-signed.
  X509_set_issuer_name(cert, nome);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> extensoes[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
      {NID_subject_key_identifier, "hash"},
  };
  for (const auto& [nid, valor] : extensoes) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    if (ext == nullptr) falhar("extensão do certificado recusada");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert, chave, EVP_sha256()) == 0) falhar("X509_sign falhou");

  // Opens the file, writes through f, closes it, and aborts if opening or writing failed; the file
  // is closed before the result is checked.
  auto escrever = [](const std::filesystem::path& p, auto&& f) {
    FILE* arq = std::fopen(p.c_str(), "w");
    if (arq == nullptr) falhar("não criou " + p.string());
    bool ok = f(arq);
    std::fclose(arq);
    if (!ok) falhar("não escreveu " + p.string());
  };
  escrever(pasta / "cert.pem", [&](FILE* f) { return PEM_write_X509(f, cert) == 1; });
  escrever(pasta / "chave.pem", [&](FILE* f) {
    return PEM_write_PrivateKey(f, chave, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  std::filesystem::create_directory(pasta / "certs");
  char hash[32];
  // The subject-name hash as eight hex digits plus ".0" is the file name OpenSSL looks up in a CA
  // folder.
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert));
  escrever(pasta / "certs" / hash, [&](FILE* f) { return PEM_write_X509(f, cert) == 1; });
  X509_free(cert);
  EVP_PKEY_free(chave);
}

}  // namespace

// Returns the first value whose name matches in any case, or an empty string, which tem tells
// apart from a header sent with an empty value.
std::string Recebida::cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (iguaisSemCaixa(n, nome)) return v;
  }
  return {};
}

bool Recebida::tem(std::string_view nome) const {
  return std::any_of(cabecalhos.begin(), cabecalhos.end(),
                     [&](const auto& c) { return iguaisSemCaixa(c.first, nome); });
}

std::vector<std::string> Recebida::valores(std::string_view nome) const {
  std::vector<std::string> r;
  for (const auto& [n, v] : cabecalhos) {
    if (iguaisSemCaixa(n, nome)) r.push_back(v);
  }
  return r;
}

struct ServidorHTTP::Impl {
  std::unique_ptr<httplib::Server> srv;
  std::thread laco;
  int porta = 0;
  bool tls = false;
  std::filesystem::path pasta;
  std::atomic<size_t> conexoes{0};

  mutable std::mutex m;
  std::condition_variable cv;
  bool parando = false;
  std::deque<Resposta> fila;
  std::function<Resposta(const Recebida&)> roteiro;
  std::vector<Recebida> recebidas;

  // Waits `d` unless the server is stopping; false when it is.
  bool esperar(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> g(m);
    return !cv.wait_for(g, d, [&] { return parando; });
  }

  void atender(const httplib::Request& req, httplib::Response& res) {
    Recebida r;
    r.metodo = req.method;
    r.alvo = req.target;
    // Without a '?', substr(0, npos) keeps the whole target and consulta stays empty.
    size_t q = r.alvo.find('?');
    r.caminho = r.alvo.substr(0, q);
    if (q != std::string::npos) r.consulta = r.alvo.substr(q + 1);
    r.caminhoDecodificado = req.path;
    for (const auto& [n, v] : req.headers) {
      // cpp-httplib adds these itself; they never came from the client.
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
      r.cabecalhos.emplace_back(n, v);
    }
    r.corpo = req.body;
    // Each TCP connection has its own client port, so equal ports across records show a reused
    // connection.
    r.portaDoCliente = req.remote_port;

    Resposta resp;
    std::function<Resposta(const Recebida&)> f;
    bool daFila = false;
    {
      std::lock_guard<std::mutex> g(m);
      recebidas.push_back(r);
      if (!fila.empty()) {
        resp = std::move(fila.front());
        fila.pop_front();
        daFila = true;
      } else {
        // The roteiro is copied out and called after the lock is released, so it may take its time
        // or call the server's accessors without blocking on m.
        f = roteiro;
      }
    }
    if (!daFila) {
      if (f) {
        resp = f(r);
      } else {
        resp.status = 404;
        resp.corpo = "sem roteiro";
      }
    }

    // A delay cut short by the destructor answers 503 instead of the scripted status.
    if (resp.atraso.count() > 0 && !esperar(resp.atraso)) {
      res.status = 503;
      return;
    }
    res.status = resp.status;
    std::string tipo = "text/plain";
    // Content-Type is kept apart because set_content and set_content_provider take the type as an
    // argument; every other header is copied as given.
    for (const auto& [n, v] : resp.cabecalhos) {
      if (iguaisSemCaixa(n, "Content-Type")) {
        tipo = v;
      } else {
        res.set_header(n, v);
      }
    }
    // With no body and no cut only the headers go out, with Content-Type only when the script gave
    // one: no text/plain default here.
    if (resp.corpo.empty() && !resp.cortarApos) {
      for (const auto& [n, v] : resp.cabecalhos) {
        if (iguaisSemCaixa(n, "Content-Type")) res.set_header(n, v);
      }
      return;
    }
    // Without dripping or a cut the body goes out whole in one call.
    if (resp.gotejar.count() == 0 && !resp.cortarApos) {
      res.set_content(resp.corpo, tipo);
      return;
    }
    // The body is held by a shared_ptr because the provider lambda runs after atender has returned
    // and may be copied.
    auto corpo = std::make_shared<std::string>(std::move(resp.corpo));
    // A piece of at least one byte keeps offset advancing even when pedaco is 0.
    size_t pedaco = std::max<size_t>(1, resp.pedaco);
    auto gotejar = resp.gotejar;
    size_t limite = resp.cortarApos.value_or(corpo->size());
    // The announced length is always the full body, even when cortarApos is smaller. For a 10-byte
    // body, pedaco 4 and cortarApos 6: offset 0 writes 4 bytes, offset 4 writes min(4, 2, 6) = 2,
    // offset 6 reaches the limit and the connection drops with 4 announced bytes never sent.
    res.set_content_provider(corpo->size(), tipo,
                             [this, corpo, pedaco, gotejar, limite](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= limite) return false;  // drops the connection
                               // No pause before the first piece; a pause interrupted by the
                               // destructor ends the body.
                               if (offset > 0 && gotejar.count() > 0 && !esperar(gotejar)) return false;
                               size_t n = std::min({pedaco, limite - offset, corpo->size() - offset});
                               return sink.write(corpo->data() + offset, n);
                             });
  }

  void iniciar() {
    srv->new_task_queue = [this] { return new FilaPorConexao(conexoes); };
    // A connection may carry up to 100000 requests and is closed after 2 s idle.
    srv->set_keep_alive_max_count(100000);
    srv->set_tcp_nodelay(true);  // headers and body go in separate writes
    srv->set_keep_alive_timeout(2);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { atender(req, res); };
    // This pattern matches any character, newlines included, so every path reaches atender for
    // each of the six methods registered.
    const std::string todos = "[\\s\\S]*";
    srv->Get(todos, h).Post(todos, h).Put(todos, h).Patch(todos, h).Delete(todos, h).Options(todos, h);
    // Binding port 0 picks a free port; a result of zero or less means binding failed.
    porta = srv->bind_to_any_port("127.0.0.1");
    if (porta <= 0) falhar("o servidor de teste não achou porta livre");
    laco = std::thread([this] { srv->listen_after_bind(); });
    // Waits up to about 5 s in 1 ms steps for the listening thread, so url() is usable as soon as
    // the constructor returns.
    for (int i = 0; !srv->is_running(); ++i) {
      if (i == 5000) falhar("o servidor de teste não começou a escutar");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

ServidorHTTP::ServidorHTTP() : impl_(std::make_unique<Impl>()) {
  impl_->srv = std::make_unique<httplib::Server>();
  impl_->iniciar();
}

ServidorHTTP::ServidorHTTP(ComTLS) : impl_(std::make_unique<Impl>()) {
  // mkdtemp replaces the six X's and creates the folder, which holds the certificate and key until
  // the destructor removes it.
  char modelo[] = "/tmp/kivo-tls-XXXXXX";
  if (mkdtemp(modelo) == nullptr) falhar("mkdtemp falhou");
  impl_->pasta = modelo;
  impl_->tls = true;
  gerarCertificado(impl_->pasta);
  impl_->srv = std::make_unique<httplib::SSLServer>((impl_->pasta / "cert.pem").c_str(),
                                                    (impl_->pasta / "chave.pem").c_str());
  // is_valid is false when the TLS context could not load the certificate or key.
  if (!impl_->srv->is_valid()) falhar("o servidor TLS de teste não carregou o certificado");
  impl_->iniciar();
}

ServidorHTTP::~ServidorHTTP() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // parando is set and every waiter woken before stop, so handlers sleeping in atraso or gotejar
    // give up and their threads can be joined.
    impl_->parando = true;
  }
  impl_->cv.notify_all();
  impl_->srv->stop();
  if (impl_->laco.joinable()) impl_->laco.join();
  // Only the TLS server has a folder; errors go into ec, so removing it cannot throw from the
  // destructor.
  if (!impl_->pasta.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->pasta, ec);
  }
}

int ServidorHTTP::porta() const { return impl_->porta; }

std::string ServidorHTTP::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->porta);
}

std::string ServidorHTTP::arquivoDoCertificado() const {
  // Empty for plain HTTP, as is pastaDoCertificado.
  return impl_->tls ? (impl_->pasta / "cert.pem").string() : std::string();
}

std::string ServidorHTTP::pastaDoCertificado() const {
  return impl_->tls ? (impl_->pasta / "certs").string() : std::string();
}

void ServidorHTTP::responder(Resposta r) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->fila.push_back(std::move(r));
}

void ServidorHTTP::roteiro(std::function<Resposta(const Recebida&)> f) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->roteiro = std::move(f);
}

std::vector<Recebida> ServidorHTTP::recebidas() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->recebidas;
}

Recebida ServidorHTTP::ultima() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->recebidas.empty() ? Recebida{} : impl_->recebidas.back();
}

size_t ServidorHTTP::quantas() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->recebidas.size();
}

size_t ServidorHTTP::conexoes() const { return impl_->conexoes.load(); }

int portaFechada() {
  // Bind a port, learn its number and close it again: nothing listens there.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port.
  a.sin_port = 0;
  socklen_t n = sizeof a;
  // Stays 0 when binding or reading the address back fails.
  int porta = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    porta = ntohs(a.sin_port);
  }
  ::close(s);
  return porta;
}

}  // namespace teste
