#pragma once
// A loopback TCP server for answers no HTTP library would write: each
// connection reads one request head and gets the next scripted bytes exactly
// as given (status line, headers and body, however they lie), and is then
// closed. Past the script a connection is closed at once. The destructor
// stops it.
//
//   teste::ServidorCru srv({"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{}"});
//   ... call srv.url() + "/x" ...
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace teste {

class ServidorCru {
 public:
  explicit ServidorCru(std::vector<std::string> respostas);
  ~ServidorCru();
  ServidorCru(const ServidorCru&) = delete;
  ServidorCru& operator=(const ServidorCru&) = delete;

  int porta() const;
  // "http://127.0.0.1:PORT" (no trailing "/").
  std::string url() const;
  // The request heads received, in order (request line and headers).
  std::vector<std::string> pedidos() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace teste
