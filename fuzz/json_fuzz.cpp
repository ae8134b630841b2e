// Arbitrary bytes through the parser and the writers. Whatever is accepted
// must re-encode to accepted input, and each re-encoding must be a fixed
// point: encoding its own output again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace {

void exigir(bool condicao) {
  if (!condicao) std::abort();
}

// Reads every view of the value, so each accessor runs on every shape.
void percorrer(const json::Valor& v, int nivel) {
  (void)v.bruto();
  (void)v.texto();
  (void)v.booleano();
  if (nivel > 64) return;
  for (size_t i = 0; i < v.tamanho(); ++i) {
    if (v.tipo() == json::Tipo::Objeto) {
      (void)v.chave(i);
      percorrer(v.valor(i), nivel + 1);
    } else {
      percorrer(v.elemento(i), nivel + 1);
    }
  }
  (void)v.elemento(v.tamanho());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view entrada(reinterpret_cast<const char*>(dados), tamanho);
  auto doc = json::analisar(entrada);
  auto compacto = json::compactar(entrada);
  auto indentado = json::indentar(entrada);
  auto reindentado = json::reindentar(entrada);
  exigir(doc.ok() == compacto.ok());
  exigir(doc.ok() == indentado.ok());
  if (!doc.ok()) {
    exigir(!reindentado.ok());
    return 0;
  }
  percorrer(doc->raiz(), 0);
  auto obj = json::Objeto::de(doc->raiz());
  if (obj.ok()) {
    std::string t;
    bool b = false;
    int64_t n = 0;
    std::vector<std::string> l;
    base::ignorar(obj->texto("a", t));
    base::ignorar(obj->booleano("b", b));
    base::ignorar(obj->inteiro("n", n));
    base::ignorar(obj->textos("l", l));
    obj->bruto("id", t);
  }

  // compactar: accepted, and a fixed point.
  exigir(json::analisar(*compacto).ok());
  auto compacto2 = json::compactar(*compacto);
  exigir(compacto2.ok() && *compacto2 == *compacto);
  // indentar keeps the same tokens: compacting it gives the compact form.
  auto deIndentado = json::compactar(*indentado);
  exigir(deIndentado.ok() && *deIndentado == *compacto);

  // reindentar fails only on numbers it cannot write with their value, on more
  // values than it holds and on a text that would pass its bound; otherwise a
  // fixed point. Written as an escaped text, it is what the wire's escaping
  // makes of it.
  std::string comoTexto;
  bool escapou = !json::reindentarComoTexto(entrada, comoTexto);
  exigir(escapou == reindentado.ok());
  if (reindentado.ok()) {
    exigir(json::analisar(*reindentado).ok());
    auto reindentado2 = json::reindentar(*reindentado);
    exigir(reindentado2.ok() && *reindentado2 == *reindentado);
    std::string esperado;
    json::escreverTexto(esperado, *reindentado);
    exigir(comoTexto == esperado);
  } else {
    const std::string& m = reindentado.erro().mensagem();
    exigir(m.find("número") != std::string::npos || m.find("reindentado passaria") != std::string::npos ||
           m.find(" valores, no byte ") != std::string::npos);
    exigir(comoTexto.empty());
  }

  // What the writer escapes reads back as the same text when it was valid UTF-8.
  std::string escrito;
  json::escreverTexto(escrito, entrada);
  auto lido = json::analisar(escrito);
  exigir(lido.ok());
  if (escrito.find("\\ufffd") == std::string::npos) exigir(lido->raiz().texto() == entrada);
  return 0;
}
