#pragma once
// The stored login session (the content of sessao.json, shared with the
// command-line tool), its RFC 3339 instants, and the vault contract with the
// plain-file vault.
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

namespace kivo {

// An instant together with the UTC offset it is shown with. The unset instant
// (`definido` false) stands for 0001-01-01T00:00:00Z, "no expiry known".
// Seconds are counted from the Unix epoch in 64 bits, so every year from 0 to
// 9999 that a file may hold is representable.
struct Instante {
  std::chrono::sys_seconds segundos{};  // UTC
  int32_t nanos = 0;                    // 0 .. 999'999'999
  int32_t offsetSegundos = 0;           // east of UTC
  bool definido = false;

  // The current wall-clock time carrying the machine's local offset.
  static Instante agora();
  // `t` carrying the machine's local offset at that instant.
  static Instante local(std::chrono::sys_time<std::chrono::nanoseconds> t);
  // `t` carrying the given offset.
  static Instante comOffset(std::chrono::sys_time<std::chrono::nanoseconds> t, int32_t offsetSegundos);

  // The same instant shifted by `d`; the offset is kept. Unset stays unset.
  Instante mais(std::chrono::nanoseconds d) const;

  // Instants compare by the point in time only (unset is the earliest of
  // all, year 1); the offset plays no part.
  std::strong_ordering operator<=>(const Instante& o) const;
  bool operator==(const Instante& o) const { return (*this <=> o) == 0; }
  // Same point in time and same offset (what a round trip through text keeps).
  bool identico(const Instante& o) const;
};

// RFC 3339 text: nanoseconds with trailing zeros removed (none when zero), "Z"
// for a zero offset, otherwise ±hh:mm. The unset instant gives
// "0001-01-01T00:00:00Z". Fails when the year shown is outside 0..9999.
base::Resultado<std::string> formatarRFC3339(const Instante& i);
// Reads an RFC 3339 date-time (fraction optional, "Z" or ±hh:mm). A text that
// denotes 0001-01-01T00:00:00Z, whatever its offset, gives the unset instant.
base::Resultado<Instante> lerRFC3339(std::string_view texto);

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
