#pragma once
// The stored login session (the content of sessao.json, shared with the
// command-line tool), and the vault contract with the plain-file vault.
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "base/resultado.h"
#include "kivo/instante.h"

namespace kivo {

// A login session. Empty text means the field is absent.
struct Sessao {
  std::string Emissor;       // emissor
  std::string Contexto;      // contexto
  std::string BaseAPI;       // base_api
  std::string ClientID;      // client_id
  std::string AccessToken;   // access_token
  std::string RefreshToken;  // refresh_token
  Instante ExpiraEm;         // expira_em
  std::string Assinante;     // assinante
  std::string Nome;          // nome

  // Usable: both tokens of identity present and a way to renew it known.
  bool Valida() const;
  // Brokered by the platform: renewed through its API, not at a provider.
  bool Intermediada() const;
  // At most 60 seconds of validity left at `agora` (never when no expiry is known).
  bool Vencido(const Instante& agora) const;

  bool operator==(const Sessao& o) const;
};

// The compact JSON form (keys in field order, empty optional keys left out).
base::Resultado<std::string> sessaoEmJSON(const Sessao& s);
// Reads the JSON form: unknown keys ignored, null accepted for every key, a
// wrong JSON type anywhere fails the whole document.
base::Resultado<Sessao> sessaoDeJSON(std::string_view texto);

// "kivo: nenhuma sessão guardada"
extern const base::Erro ErrNenhumaSessao;

// Where a session is kept between runs.
class Cofre {
 public:
  virtual ~Cofre() = default;
  // Removes the stored session; a missing one is success.
  virtual base::Erro Apagar() = 0;
  // Replaces whatever is stored with `s`.
  virtual base::Erro Guardar(Sessao s) = 0;
  // The stored session, ErrNenhumaSessao, or a file read error.
  virtual base::Resultado<Sessao> Ler() = 0;
  // Where the session lives, for people.
  virtual std::string Onde() const = 0;
};

// The session as an indented JSON file.
class cofreDeArquivo : public Cofre {
 public:
  explicit cofreDeArquivo(std::string caminho) : caminho(std::move(caminho)) {}
  cofreDeArquivo(const cofreDeArquivo&) = delete;
  cofreDeArquivo& operator=(const cofreDeArquivo&) = delete;

  base::Erro Apagar() override;
  base::Erro Guardar(Sessao s) override;
  base::Resultado<Sessao> Ler() override;
  std::string Onde() const override { return caminho; }

 private:
  const std::string caminho;
  std::mutex mu;
};

// The plain-file vault for `caminho`. Touches no file.
std::shared_ptr<Cofre> NovoCofre(std::string caminho);

// Session-file reading shared by both vaults.
// The whole file; ErrNenhumaSessao when it or a directory on its path is missing.
base::Resultado<std::string> lerArquivoDaSessao(const std::string& caminho);
// Reads the file and gives it to `interpretar`. A text that does not
// interpret is read again a few times over some 60 ms before the answer
// stands: it may be a file another program is still writing in place (the
// command-line tool writes ".novo" in place, and a rename of that name can put
// it over the session before it is whole). A missing file is answered at once.
base::Resultado<Sessao> lerSessaoDoArquivo(const std::string& caminho,
                                           const std::function<base::Resultado<Sessao>(const std::string&)>& interpretar);
// The JSON form decoded and accepted only when Valida; ErrNenhumaSessao otherwise.
base::Resultado<Sessao> sessaoValida(std::string_view texto);

}  // namespace kivo
