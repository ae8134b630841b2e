#include "transporte/ambiguidade.h"

#include "base/erro.h"

namespace transporte {

namespace {

// The objects whose member names decide what the request does, as the
// server reads them: names matched ignoring case, the last occurrence wins.
std::optional<std::string> em(const json::Valor& objeto, std::string_view onde) {
  if (auto nome = json::nomeRepetido(objeto)) {
    std::string eco(nome->substr(0, 64));
    return "o membro " + base::citar(eco) + " aparece mais de uma vez em " + std::string(onde) +
           " (com a mesma grafia ou só com outra caixa)";
  }
  return std::nullopt;
}

// The member `nome` of `objeto` found as the server's decoding finds it
// (letter case aside); none when absent or `objeto` is no object.
std::optional<json::Valor> membro(const json::Valor& objeto, std::string_view nome) {
  if (objeto.tipo() != json::Tipo::Objeto) return std::nullopt;
  auto o = json::Objeto::de(objeto);
  if (!o) return std::nullopt;
  return o->ultimo(nome);
}

}  // namespace

std::optional<std::string> ambiguidade(const json::Valor& raiz) {
  if (auto r = em(raiz, "o envelope")) return r;
  auto params = membro(raiz, "params");
  if (!params) return std::nullopt;
  if (auto r = em(*params, "params")) return r;
  for (std::string_view filho : {"arguments", "_meta"}) {
    if (auto v = membro(*params, filho)) {
      if (auto r = em(*v, "params." + std::string(filho))) return r;
    }
  }
  return std::nullopt;
}

}  // namespace transporte
