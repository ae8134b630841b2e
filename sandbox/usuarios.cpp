// Users of the realm and their access.
#include "tratadores.h"

#include <algorithm>
#include <string>
#include <utility>

#include "leitura.h"
#include "respostas.h"

namespace sandbox {

namespace {

// The q filter is a case-sensitive substring match on username, email or name. first is raised to
// at least 0, and max defaults to 20 and is clamped to 0..500. total counts every match before
// paging. Example: 7 matches, first=5 and max=20 give items 5 and 6, with total 7.
Resposta listRealmUsers(Dados& d, const Pedido& p) {
  std::string q = p.query("q");
  Valor::Itens achados;
  for (const auto& u : d.usuarios.itens) {
    if (!q.empty() && u.textoDe("username").find(q) == std::string::npos &&
        u.textoDe("email").find(q) == std::string::npos && u.textoDe("name").find(q) == std::string::npos) {
      continue;
    }
    achados.push_back(u);
  }
  int64_t primeiro = std::max<int64_t>(0, numero(p.query("first"), 0));
  int64_t maximo = std::clamp<int64_t>(numero(p.query("max"), 20), 0, 500);
  Valor::Itens itens;
  for (int64_t i = primeiro; i < static_cast<int64_t>(achados.size()) && i < primeiro + maximo; ++i) {
    itens.push_back(achados[static_cast<size_t>(i)]);
  }
  Valor r = lista(std::move(itens));
  r.definir("total", static_cast<int64_t>(achados.size()));
  return ok(r);
}

Resposta createRealmUser(Dados& d, const Pedido& p) {
  std::string email = p.corpo.textoDe("email");
  // The only address check is that an '@' is present.
  if (email.find('@') == std::string::npos) return campoInvalido("email", "endereço de e-mail inválido");
  for (const auto& u : d.usuarios.itens) {
    if (u.textoDe("email") == email) {
      Problema pr = Conflito("USUARIO_JA_EXISTE", "Usuário já existe",
                             "Já existe um usuário com o e-mail " + email + ".",
                             "Conceda acesso ao usuário existente em vez de criar outro.");
      // The conflict carries the existing user's JSON, so a caller can grant access to that user
      // instead.
      pr.existingUser = u.json();
      return falha(std::move(pr));
    }
  }
  std::string id = d.novoId("usr");
  std::string usuario = p.corpo.textoDe("username");
  if (usuario.empty()) usuario = email.substr(0, email.find('@'));
  std::string agora = Dados::instante();
  // Joined with a space, so an absent first and last name give a single space.
  std::string nome = p.corpo.textoDe("first_name") + " " + p.corpo.textoDe("last_name");
  Valor& u = d.usuarios.inserir(Valor::objeto({
      {"id", id},
      {"username", usuario},
      {"email", email},
      {"first_name", p.corpo.textoDe("first_name")},
      {"last_name", p.corpo.textoDe("last_name")},
      {"name", nome},
      {"enabled", true},
      {"email_verified", false},
      {"password_setup_pending", true},
      {"created_at", agora},
      {"access", Valor::objeto({{"user_id", id},
                                {"state", "invited"},
                                {"role", p.corpo.textoDe("role")},
                                {"project_ids", Valor::textos(textosDe(p.corpo.membro("project_ids")))},
                                {"granted_at", agora},
                                {"granted_by", "usr-ana"},
                                {"notification", Valor::objeto({{"channel", "email"}, {"sent_at", agora}})}})},
  }));
  d.registrarAtividade("user.created", "", "Usuário " + email + " convidado");
  return criado(u);
}

Resposta getRealmUser(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  return ok(*u);
}

// Allowed only while password_setup_pending is true. Nothing is stored; the reply only reports a
// new send time.
Resposta resendPasswordSetup(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  if (!u->membro("password_setup_pending")->booleano()) {
    return falha(Conflito("SENHA_JA_DEFINIDA", "Senha já definida",
                          "O usuário " + u->textoDe("username") + " já definiu a senha."));
  }
  return aceito(Valor::objeto({{"user_id", u->textoDe("id")}, {"channel", "email"}, {"sent_at", Dados::instante()}}));
}

Resposta getUserAccess(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  return ok(*u->membro("access"));
}

// Grant and update share this path. Every project id is checked before anything is written, so one
// unknown id leaves the access unchanged. The state becomes active even after a revoke, the role
// is always overwritten, and project_ids is replaced only when the body has it.
Resposta concederAcesso(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  for (const auto& prj : textosDe(p.corpo.membro("project_ids"))) {
    if (d.projetos.achar(prj) == nullptr) return campoInvalido("project_ids", "projeto inexistente: " + prj);
  }
  Valor& a = *u->membro("access");
  a.definir("state", "active");
  a.definir("role", p.corpo.textoDe("role"));
  if (p.corpo.membro("project_ids") != nullptr) a.definir("project_ids", Valor::textos(textosDe(p.corpo.membro("project_ids"))));
  a.definir("granted_at", Dados::instante());
  a.definir("granted_by", "usr-ana");
  return ok(a);
}

Resposta grantUserAccess(Dados& d, const Pedido& p) { return concederAcesso(d, p); }
Resposta updateUserAccess(Dados& d, const Pedido& p) { return concederAcesso(d, p); }

// The user and role are kept; only the state becomes revoked and the project list is emptied.
Resposta revokeUserAccess(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  Valor& a = *u->membro("access");
  a.definir("state", "revoked");
  a.definir("project_ids", Valor::vetor());
  return semConteudo();
}

// The stored notification is overwritten with a fresh timestamp, and the same object is returned.
Resposta resendAccessNotification(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  Valor aviso = Valor::objeto({{"channel", "email"}, {"sent_at", Dados::instante()}});
  u->membro("access")->definir("notification", aviso);
  return aceito(Valor::objeto({{"user_id", u->textoDe("id")}, {"notification", aviso}}));
}

}  // namespace

void TratadoresDeUsuarios(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(listRealmUsers), KIVO_TRATADOR(createRealmUser), KIVO_TRATADOR(getRealmUser),
      KIVO_TRATADOR(resendPasswordSetup), KIVO_TRATADOR(getUserAccess), KIVO_TRATADOR(grantUserAccess),
      KIVO_TRATADOR(updateUserAccess), KIVO_TRATADOR(revokeUserAccess), KIVO_TRATADOR(resendAccessNotification),
  });
}

}  // namespace sandbox
