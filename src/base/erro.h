#pragma once
// Error values: a message, an optional cause that stays reachable, and an
// optional typed payload. Sentinels are plain `const Erro` values recognised by
// identity through any wrapping. An empty Erro means "no error".
#include <memory>
#include <string>
#include <string_view>

namespace base {

// A typed payload carried by an error node (the API's problem error, say).
// `corresponde` lets a payload match another one the way the platform wants
// (the API error matches by code); by default only identity matches.
struct Carga {
  virtual ~Carga() = default;
  virtual bool corresponde(const Carga& /*alvo*/) const { return false; }
};

class [[nodiscard]] Erro {
 public:
  Erro() = default;  // no error

  // A new error with a fixed message (sentinels are made this way, once).
  static Erro novo(std::string mensagem);
  // A new error whose message is `mensagem` and whose cause is `causa`
  // (the usual "prefixo: " + causa.mensagem() is built by the caller).
  static Erro envolver(std::string mensagem, Erro causa);
  // "prefixo" followed by the cause's message; the cause stays reachable.
  static Erro comPrefixo(std::string_view prefixo, Erro causa);
  // An error carrying a payload; its message is `mensagem`.
  static Erro comCarga(std::string mensagem, std::shared_ptr<const Carga> carga, Erro causa = {});

  explicit operator bool() const { return no_ != nullptr; }
  bool ok() const { return no_ == nullptr; }

  // The message; empty for "no error".
  const std::string& mensagem() const;
  // The wrapped cause, or an empty Erro.
  Erro causa() const;
  const Carga* carga() const;

  // True when `alvo` is this error or any error in its chain (by identity), or
  // when a payload in the chain corresponds to `alvo`'s payload.
  bool e(const Erro& alvo) const;

  // The first payload of type T in the chain (this node first), or nullptr.
  template <class T>
  const T* encontrar() const {
    for (const No* n = no_.get(); n != nullptr; n = n->causa.get()) {
      if (auto* c = dynamic_cast<const T*>(n->carga.get())) return c;
    }
    return nullptr;
  }

  bool operator==(const Erro& outro) const { return no_ == outro.no_; }

 private:
  struct No {
    std::string mensagem;
    std::shared_ptr<const No> causa;
    std::shared_ptr<const Carga> carga;
  };
  explicit Erro(std::shared_ptr<const No> no) : no_(std::move(no)) {}
  std::shared_ptr<const No> no_;
};

// Drops an error on purpose, saying so at the call site.
inline void ignorar(const Erro&) {}

// `%q`: the text between double quotes, with backslash escapes for quotes,
// backslashes and non-printable characters; printable non-ASCII letters stay.
std::string citar(std::string_view texto);

// The system's text for an errno value ("No such file or directory"), safe
// to ask from any thread.
std::string textoDoSistema(int numero);

}  // namespace base
