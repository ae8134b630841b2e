/*
 * Encodes and decodes the stored session as JSON, judges whether it is usable or expired, and
 * keeps it in a plain file. cofreDeArquivo serialises its own calls with one mutex. Ler goes
 * through lerSessaoDoArquivo, which rereads a file that fails to interpret for some milliseconds.
 * It also goes through sessaoValida, which turns any undecodable or unusable content into
 * ErrNenhumaSessao.
 */
#include "kivo/sessao.h"

#include <time.h>

#include <cstdio>

#include "base/arquivo.h"
#include "json/json.h"

namespace kivo {

const base::Erro ErrNenhumaSessao = base::Erro::novo("kivo: nenhuma sessão guardada");

// ---------------------------------------------------------------- session

bool Sessao::Intermediada() const { return !Contexto.empty() && !BaseAPI.empty(); }

bool Sessao::Valida() const {
  // Brokered sessions need no issuer because they are renewed through the platform API; all others
  // need one to find their provider.
  return !AccessToken.empty() && !ClientID.empty() && (Intermediada() || !Emissor.empty());
}

// Example: with an expiry of 12:00:00, at 11:59:30 the margin gives 12:00:30, which is not before
// the expiry, so the token already counts as expired.
bool Sessao::Vencido(const Instante& agora) const {
  if (!ExpiraEm.definido) return false;
  // The 60-second margin keeps a token from expiring while a call is in flight.
  return !(agora.mais(std::chrono::seconds(60)) < ExpiraEm);
}

bool Sessao::operator==(const Sessao& o) const {
  // Every one of the nine fields takes part in the comparison.
  return Emissor == o.Emissor && Contexto == o.Contexto && BaseAPI == o.BaseAPI && ClientID == o.ClientID &&
         AccessToken == o.AccessToken && RefreshToken == o.RefreshToken && ExpiraEm.identico(o.ExpiraEm) &&
         Assinante == o.Assinante && Nome == o.Nome;
}

base::Resultado<std::string> sessaoEmJSON(const Sessao& s) {
  // The expiry is formatted first, so a failure to format it returns before any output is written.
  auto expira = formatarRFC3339(s.ExpiraEm);
  if (!expira.ok()) return expira.erro();
  std::string out;
  json::Escritor w(out);
  // Optional keys with empty text are left out, but client_id, access_token and expira_em are
  // always written, even when empty.
  auto opcional = [&](std::string_view chave, const std::string& valor) {
    if (valor.empty()) return;
    w.chave(chave);
    w.texto(valor);
  };
  w.abrirObjeto();
  opcional("emissor", s.Emissor);
  opcional("contexto", s.Contexto);
  opcional("base_api", s.BaseAPI);
  w.chave("client_id");
  w.texto(s.ClientID);
  w.chave("access_token");
  w.texto(s.AccessToken);
  opcional("refresh_token", s.RefreshToken);
  w.chave("expira_em");
  w.texto(*expira);
  opcional("assinante", s.Assinante);
  opcional("nome", s.Nome);
  w.fecharObjeto();
  return out;
}

base::Resultado<Sessao> sessaoDeJSON(std::string_view texto) {
  auto doc = json::analisar(texto);
  if (!doc.ok()) return doc.erro();
  auto obj = json::Objeto::de(doc->raiz());
  if (!obj.ok()) return obj.erro();
  Sessao s;
  // Each text key is read into its field in turn, and the first one of the wrong type fails the
  // whole document.
  const std::pair<std::string_view, std::string*> textos[] = {
      {"emissor", &s.Emissor},       {"contexto", &s.Contexto},         {"base_api", &s.BaseAPI},
      {"client_id", &s.ClientID},    {"access_token", &s.AccessToken},  {"refresh_token", &s.RefreshToken},
      {"assinante", &s.Assinante},   {"nome", &s.Nome},
  };
  for (const auto& [chave, destino] : textos) {
    if (auto e = obj->texto(chave, *destino)) return e;
  }
  // An absent or null expira_em leaves ExpiraEm unset; when present, it must be an RFC 3339 text.
  if (const json::Valor* v = obj->membro("expira_em"); v != nullptr && !v->nulo()) {
    if (v->tipo() != json::Tipo::Texto) {
      return base::Erro::novo("kivo: expira_em precisa ser um texto RFC 3339");
    }
    auto i = lerRFC3339(v->texto());
    if (!i.ok()) return i.erro();
    s.ExpiraEm = *i;
  }
  return s;
}

base::Resultado<Sessao> sessaoValida(std::string_view texto) {
  auto s = sessaoDeJSON(texto);
  // Decode failures and sessions that fail Valida both become ErrNenhumaSessao, so the parser's
  // reason is dropped and lerSessaoDoArquivo retries either kind.
  if (!s.ok() || !s->Valida()) return ErrNenhumaSessao;
  return s;
}

// ---------------------------------------------------------------- files

base::Resultado<std::string> lerArquivoDaSessao(const std::string& caminho) {
  auto conteudo = base::lerArquivo(caminho);
  // Only a missing file becomes ErrNenhumaSessao; any other read error passes through.
  if (!conteudo.ok() && conteudo.erro().e(base::ErrArquivoAusente)) return ErrNenhumaSessao;
  return conteudo;
}

base::Resultado<Sessao> lerSessaoDoArquivo(const std::string& caminho,
                                           const std::function<base::Resultado<Sessao>(const std::string&)>& interpretar) {
  auto conteudo = lerArquivoDaSessao(caminho);
  if (!conteudo.ok()) return conteudo.erro();
  auto s = interpretar(*conteudo);
  // Pauses of 1, 2, 4, 8, 16 and 32 ms give at most six rereads over about 63 ms; the loop ends as
  // soon as an interpretation succeeds.
  for (int pausa = 1; !s.ok() && pausa <= 32; pausa *= 2) {
    const struct timespec t {0, pausa * 1000000L};
    ::nanosleep(&t, nullptr);
    auto deNovo = lerArquivoDaSessao(caminho);
    // A reread failure, such as the file having been removed meanwhile, is returned at once.
    if (!deNovo.ok()) return deNovo.erro();
    // The same bytes fail the same way.
    if (*deNovo != *conteudo) {
      conteudo = std::move(deNovo);
      s = interpretar(*conteudo);
    }
  }
  return s;
}

// ---------------------------------------------------------------- plain vault

std::shared_ptr<Cofre> NovoCofre(std::string caminho) { return std::make_shared<cofreDeArquivo>(std::move(caminho)); }

base::Erro cofreDeArquivo::Apagar() {
  // The mutex only orders calls on this vault object; it does not hold off other processes.
  std::lock_guard trava(mu);
  return base::removerArquivo(caminho);
}

base::Erro cofreDeArquivo::Guardar(Sessao s) {
  std::lock_guard trava(mu);
  auto compacto = sessaoEmJSON(s);
  if (!compacto.ok()) return compacto.erro();
  // Written indented and with a trailing newline, from the compact form that sessaoEmJSON
  // produced.
  auto indentado = json::indentar(*compacto, "  ");
  if (!indentado.ok()) return indentado.erro();
  std::string conteudo = std::move(*indentado);
  conteudo += '\n';
  return base::substituirArquivo(caminho, conteudo);
}

base::Resultado<Sessao> cofreDeArquivo::Ler() {
  std::lock_guard trava(mu);
  // The lock is held across all rereads, so a concurrent Guardar on this object waits for them to
  // finish.
  return lerSessaoDoArquivo(caminho, [](const std::string& conteudo) { return sessaoValida(conteudo); });
}

}  // namespace kivo
