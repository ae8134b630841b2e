/*
 * Runs a loopback listener whose connections are driven step by step from the test's own thread.
 * ServidorDeEventos binds a free port when it is built, and aceitar waits for one connection,
 * reads its request head and wraps the socket in a ConexaoDeEventos, which owns the descriptor
 * from then on. The connection parses the head on demand (alvo, cabecalho) and writes with
 * non-blocking sends bounded by kPrazoDeEscrita. It then either closes itself (fechar, also run by
 * its destructor) or watches for the client to close. Every wait turns one deadline into a poll
 * timeout through restam.
 */
#include "comum/servidor_de_eventos.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace teste {

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Milliseconds left until `limite`, for poll (never negative).
int restam(Relogio::time_point limite) {
  // poll takes a negative timeout as "forever", so a deadline already past must give 0; the 60 s
  // ceiling keeps the value inside an int.
  auto ms = std::chrono::duration_cast<milliseconds>(limite - Relogio::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

// Compares header names letter by letter ignoring ASCII case, so "content-type" matches
// "Content-Type"; names of different lengths never match.
bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Trims spaces and tabs on both ends and a stray carriage return at the end, as found around a
// header value after its colon.
std::string_view aparar(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

}  // namespace

ConexaoDeEventos::ConexaoDeEventos(int fd, std::string cabeca) : fd_(fd), cabeca_(std::move(cabeca)) {}

ConexaoDeEventos::~ConexaoDeEventos() { fechar(); }

// Takes the text between the first and second spaces: "GET /a?b=1 HTTP/1.1" gives "/a?b=1"; with
// no second space the rest of the head is returned, and with no space at all an empty string.
std::string ConexaoDeEventos::alvo() const {
  size_t ini = cabeca_.find(' ');
  if (ini == std::string::npos) return {};
  size_t fim = cabeca_.find(' ', ini + 1);
  return cabeca_.substr(ini + 1, fim == std::string::npos ? std::string::npos : fim - ini - 1);
}

std::optional<std::string> ConexaoDeEventos::cabecalho(std::string_view nome) const {
  std::string_view resto(cabeca_);
  // The request line first.
  size_t fim = resto.find("\r\n");
  // A head that is only the request line has no header to search.
  resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 2);
  while (!resto.empty()) {
    fim = resto.find("\r\n");
    std::string_view linha = resto.substr(0, fim);
    resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 2);
    size_t dp = linha.find(':');
    // Lines without a colon are skipped, and the first matching name wins, so a repeated header
    // yields its earliest value.
    if (dp == std::string_view::npos) continue;
    if (iguaisSemCaixa(linha.substr(0, dp), nome)) return std::string(aparar(linha.substr(dp + 1)));
  }
  return std::nullopt;
}

bool ConexaoDeEventos::escrever(std::string_view bytes) {
  const auto limite = Relogio::now() + kPrazoDeEscrita;
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_DONTWAIT keeps a full send buffer from blocking the test, and MSG_NOSIGNAL turns a
    // vanished client into an error instead of SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Relogio::now() >= limite) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, std::min(restam(limite), 100));
      continue;
    }
    return false;  // the client has gone
  }
  // After fechar the descriptor is -1, so writing on a closed connection gives false, even for
  // empty input.
  return fd_ >= 0;
}

bool ConexaoDeEventos::abrirFluxo() {
  return escrever(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
}

void ConexaoDeEventos::fechar() {
  // fd_ is set to -1 below, so the destructor's call after an explicit fechar does nothing.
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  ::close(fd_);
  fd_ = -1;
}

std::optional<Relogio::time_point> ConexaoDeEventos::fechadaPeloCliente(milliseconds prazo) {
  const auto limite = Relogio::now() + prazo;
  while (fd_ >= 0) {
    // POLLRDHUP reports the client's half-close even while bytes it sent are still unread.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    int r = ::poll(&p, 1, restam(limite));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    auto quando = Relogio::now();
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return quando;
    // Bytes the client sent after its request: read and dropped; a read of
    // nothing is its close.
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    // Zero bytes is the client's orderly close, and any error other than EAGAIN or EINTR, such as
    // a reset, counts as closed too; otherwise the loop polls again against the same deadline.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return quando;
  }
  return std::nullopt;
}

ServidorDeEventos::ServidorDeEventos() {
  // Binding port 0 lets the kernel pick a free port, read back by getsockname; SOCK_CLOEXEC keeps
  // processes the tests start from inheriting the listener.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::fprintf(stderr, "servidor de eventos: não achou porta livre\n");
    std::abort();
  }
  escuta_ = s;
  porta_ = ntohs(a.sin_port);
}

ServidorDeEventos::~ServidorDeEventos() {
  if (escuta_ >= 0) ::close(escuta_);
}

std::string ServidorDeEventos::url() const { return "http://127.0.0.1:" + std::to_string(porta_); }

bool ServidorDeEventos::alguemEspera(milliseconds prazo) const {
  pollfd p{escuta_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(prazo.count())) > 0;
}

std::unique_ptr<ConexaoDeEventos> ServidorDeEventos::aceitar(milliseconds prazo) {
  const auto limite = Relogio::now() + prazo;
  pollfd p{escuta_, POLLIN, 0};
  if (::poll(&p, 1, restam(limite)) <= 0) return nullptr;
  // Counted as soon as it is accepted, even if its head never completes below.
  int fd = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  ++aceitas_;
  // The request head: up to the blank line after the headers.
  std::string cabeca;
  char buf[4096];
  while (cabeca.find("\r\n\r\n") == std::string::npos) {
    pollfd q{fd, POLLIN, 0};
    // The head is read against the same deadline as the wait for the connection, so prazo bounds
    // the whole call.
    if (::poll(&q, 1, restam(limite)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    cabeca.append(buf, static_cast<size_t>(n));
  }
  size_t fim = cabeca.find("\r\n\r\n");
  if (fim == std::string::npos) {
    ::close(fd);
    return nullptr;
  }
  // Drops the blank line and any body bytes that arrived along with the head.
  cabeca.resize(fim);
  return std::make_unique<ConexaoDeEventos>(fd, std::move(cabeca));
}

}  // namespace teste
