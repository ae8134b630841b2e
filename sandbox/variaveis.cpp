/*
 * Stores per-scope variables and secrets in Dados, keyed by a name that must pass one shared rule.
 * Variables are a sequence of objects searched linearly by key and returned in full. Secrets sit
 * in a keyed map, and only their key, version and timestamps are ever returned, never the value.
 */
#include "variaveis.h"

#include <algorithm>
#include <string_view>

#include "respostas.h"

namespace sandbox {

namespace {

// Keys must be non-empty ASCII letters, digits or underscores and must not start with a digit:
// "DB_URL" passes, while "9X" and "a-b" fail.
bool chaveValida(std::string_view k) {
  if (k.empty() || (k[0] >= '0' && k[0] <= '9')) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Valor metadadosDoSegredo(const std::string& chave, const Segredo& s) {
  return Valor::objeto({{"key", chave},
                        {"version", s.versao},
                        {"created_at", s.criadoEm},
                        {"updated_at", s.atualizadoEm}});
}

}  // namespace

Resposta listarVariaveis(Dados& d, const std::string& escopo) { return ok(lista(d.variaveis[escopo])); }

// Upserts by key. An existing variable keeps its value when the body has none and only updated_at
// changes; a new one takes the body's value.
Resposta gravarVariavel(Dados& d, const std::string& escopo, const Pedido& p) {
  std::string chave = p.param("key");
  if (!chaveValida(chave)) return campoInvalido("key", "use letras, dígitos e _, sem começar por dígito");
  auto& itens = d.variaveis[escopo];
  for (auto& v : itens) {
    if (v.textoDe("key") == chave) {
      if (const Valor* novo = p.corpo.membro("value")) v.definir("value", novo->texto());
      v.definir("updated_at", Dados::instante());
      return ok(v);
    }
  }
  Valor v = Valor::objeto({{"key", chave}, {"value", p.corpo.textoDe("value")}, {"updated_at", Dados::instante()}});
  itens.push_back(v);
  return ok(v);
}

// The key is not validated here; an unknown key gives not found.
Resposta apagarVariavel(Dados& d, const std::string& escopo, const Pedido& p) {
  std::string chave = p.param("key");
  auto& itens = d.variaveis[escopo];
  for (auto it = itens.begin(); it != itens.end(); ++it) {
    if (it->textoDe("key") == chave) {
      itens.erase(it);
      return semConteudo();
    }
  }
  return naoEncontrado(kVariavel, chave);
}

Resposta listarSegredos(Dados& d, const std::string& escopo) {
  Valor::Itens itens;
  for (const auto& [k, s] : d.segredos[escopo]) itens.push_back(metadadosDoSegredo(k, s));
  return ok(lista(std::move(itens)));
}

Resposta gravarSegredo(Dados& d, const std::string& escopo, const Pedido& p) {
  std::string chave = p.param("key");
  if (!chaveValida(chave)) return campoInvalido("key", "use letras, dígitos e _, sem começar por dígito");
  auto& mapa = d.segredos[escopo];
  auto it = mapa.find(chave);
  std::string agora = Dados::instante();
  if (it == mapa.end()) {
    // A new secret starts at version 1 with created_at equal to updated_at.
    it = mapa.emplace(chave, Segredo{p.corpo.textoDe("value"), 1, agora, agora}).first;
  } else {
    if (const Valor* novo = p.corpo.membro("value")) it->second.valor = novo->texto();
    // Every later write raises the version, even one without a value.
    it->second.versao += 1;
    it->second.atualizadoEm = agora;
  }
  return ok(metadadosDoSegredo(chave, it->second));
}

Resposta apagarSegredo(Dados& d, const std::string& escopo, const Pedido& p) {
  std::string chave = p.param("key");
  // erase returns 0 when the key is absent, which maps to not found.
  if (d.segredos[escopo].erase(chave) == 0) return naoEncontrado(kSegredo, chave);
  return semConteudo();
}

}  // namespace sandbox
