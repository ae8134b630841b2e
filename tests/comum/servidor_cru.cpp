#include "comum/servidor_cru.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace teste {

namespace {

// How long a connection may take to send its request head.
constexpr int kEsperaMs = 2000;

// Whether `fd` turned readable within `ms`.
bool legivel(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

struct ServidorCru::Impl {
  std::vector<std::string> respostas;
  size_t proxima = 0;
  std::vector<std::string> pedidos;
  mutable std::mutex m;
  int escuta = -1;
  int porta = 0;
  std::atomic<bool> parar{false};
  std::thread laco;

  // Reads up to the blank line after the headers (or until the peer stops).
  static std::string cabeca(int fd) {
    std::string r;
    char buf[4096];
    while (r.find("\r\n\r\n") == std::string::npos && legivel(fd, kEsperaMs)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      r.append(buf, static_cast<size_t>(n));
    }
    return r.substr(0, r.find("\r\n\r\n"));
  }

  void atender(int fd) {
    std::string pedido = cabeca(fd);
    std::string resposta;
    bool tem = false;
    {
      std::lock_guard<std::mutex> g(m);
      pedidos.push_back(pedido);
      if (proxima < respostas.size()) {
        resposta = respostas[proxima++];
        tem = true;
      }
    }
    for (size_t feito = 0; tem && feito < resposta.size();) {
      ssize_t n = ::send(fd, resposta.data() + feito, resposta.size() - feito, MSG_NOSIGNAL);
      if (n <= 0) break;
      feito += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Whatever the client still sends is drained briefly, so closing does not
    // turn into a reset that could beat the answer to it.
    char buf[4096];
    while (legivel(fd, 200) && ::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }

  void rodar() {
    while (!parar.load()) {
      if (!legivel(escuta, 25)) continue;
      int fd = ::accept(escuta, nullptr, nullptr);
      if (fd < 0) continue;
      atender(fd);
    }
  }
};

ServidorCru::ServidorCru(std::vector<std::string> respostas) : impl_(std::make_unique<Impl>()) {
  impl_->respostas = std::move(respostas);
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::fprintf(stderr, "servidor cru: não achou porta livre\n");
    std::abort();
  }
  impl_->escuta = s;
  impl_->porta = ntohs(a.sin_port);
  impl_->laco = std::thread([this] { impl_->rodar(); });
}

ServidorCru::~ServidorCru() {
  impl_->parar.store(true);
  impl_->laco.join();
  ::close(impl_->escuta);
}

int ServidorCru::porta() const { return impl_->porta; }

std::string ServidorCru::url() const { return "http://127.0.0.1:" + std::to_string(impl_->porta); }

std::vector<std::string> ServidorCru::pedidos() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->pedidos;
}

}  // namespace teste
