#pragma once
// The API's problem documents and the error value the client returns for every
// refused call (and for a call that ran out of time).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "kivo/http.h"

namespace kivo {

struct ProblemFieldsItem {
  std::string Field;
  std::string Message;
};

struct UserAccess {
  std::string UserID;
  std::string State;
  std::optional<std::string> Role;
  std::vector<std::string> ProjectIds;
  std::optional<std::string> GrantedAt;
  std::optional<std::string> GrantedBy;
  std::string Notification;  // raw JSON, byte for byte; may be empty
};

struct RealmUser {
  std::string ID;
  std::string Username;
  std::optional<std::string> Email, FirstName, LastName, Name;
  std::optional<bool> Enabled, EmailVerified, PasswordSetupPending;
  std::optional<std::string> CreatedAt;
  UserAccess Access;
};

struct Problem {
  std::string Code;
  std::string Title;
  std::optional<std::string> Detail;
  std::optional<std::string> Action;
  std::optional<std::string> OperationID;
  std::optional<std::string> RequestID;
  std::optional<bool> Retryable;
  std::optional<std::string> Help;
  std::optional<RealmUser> ExistingUser;
  std::vector<ProblemFieldsItem> Fields;
};

// The failure of an API call. Immutable; carried inside a base::Erro as its
// payload, so it is found through any wrapping (Erro::encontrar<Error>) and an
// error chain can be tested for a code (Erro::e against an Error of that code).
struct Error : base::Carga {
  Problem problema;
  int Status = 0;
  std::string RequestID;

  std::string Detail() const;
  std::string Action() const;
  bool Retryable() const;
  const std::vector<ProblemFieldsItem>& Fields() const { return problema.Fields; }
  std::string OperationID() const;
  // "CODE: Title — detail (request id)"
  std::string mensagem() const;

  bool corresponde(const base::Carga& alvo) const override;
};

// Wraps an Error into an error value (message = Error::mensagem(), optional cause).
base::Erro comoErro(std::shared_ptr<const Error> e, base::Erro causa = {});
// An error value that matches every Error with this code (for Erro::e).
base::Erro comCodigo(std::string codigo);

std::string texto(const std::optional<std::string>& t);
std::string_view primeiros(std::string_view b, size_t n);

// The Error for a non-2xx response (its body read up to 1 MiB). Never fails.
base::Erro erroDaResposta(const RespostaHTTP& resposta);

// PRAZO_ESTOURADO for `metodo caminho` after `prazo`, with the send failure as cause.
base::Erro erroDePrazo(std::string_view metodo, std::string_view caminho,
                       std::chrono::nanoseconds prazo, base::Erro causa);

constexpr size_t kLimiteDeErro = 1 << 20;  // 1 MiB read of a refused answer

}  // namespace kivo
