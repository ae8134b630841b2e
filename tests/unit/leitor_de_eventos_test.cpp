/*
 * Feeds server-sent event streams to kivo::LeitorDeEventos in pieces and checks the events its
 * callback receives. The reader keeps partial lines between calls to ler, so the same bytes must
 * give the same events however they are split. The tests also check the line and data bounds, that
 * the last id is only taken from a finished event, and that a callback returning false stops the
 * reader for good.
 */
#include "kivo/leitor_de_eventos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Each event as "tipo|dados|id" (with "+" when it was cut).
std::vector<std::string> eventosDe(const std::vector<std::string_view>& pedacos) {
  // A fresh reader for each call, so no partial line or id carries over from one slicing to the
  // next. The callback always asks to continue, and the return value of ler is not checked here.
  std::vector<std::string> vistos;
  kivo::LeitorDeEventos leitor([&](const kivo::EventoSSE& e) {
    vistos.push_back(e.tipo + "|" + e.dados + "|" + e.id + (e.cortado ? "+" : ""));
    return true;
  });
  for (auto p : pedacos) leitor.ler(p);
  return vistos;
}

struct Caso {
  const char* nome;
  std::string fluxo;
  std::vector<std::string> esperado;
};

TEST(LeitorDeEventos, FormasDoFluxoEmQualquerCorte) {
  // The NUL case uses the s literal so the std::string keeps the bytes after the embedded '\0'.
  const std::vector<Caso> casos = {
      {"um evento", "id: 1\nevent: log\ndata: {\"a\":1}\n\n", {"log|{\"a\":1}|1"}},
      {"sem tipo é message", "data: x\n\n", {"message|x|"}},
      {"várias linhas de dados", "data: a\ndata:b\ndata\n\n", {"message|a\nb\n|"}},
      {"CRLF e CR", "event: s\r\ndata: 1\r\n\r\ndata: 2\r\rdata: 3\n\n", {"s|1|", "message|2|", "message|3|"}},
      {"comentário e campos desconhecidos", ": ping\nretry: 10\nfoo: bar\ndata: x\n\n", {"message|x|"}},
      {"sem dados não despacha, mas o id fica", "id: 7\nevent: vazio\n\ndata: y\n\n", {"message|y|7"}},
      {"id com NUL é ignorado", "id: 3\ndata: a\n\nid: 4\0x\ndata: b\n\n"s, {"message|a|3", "message|b|3"}},
      {"BOM no começo", "\xEF\xBB\xBF" "data: x\n\n", {"message|x|"}},
      {"evento sem linha em branco no fim é descartado", "data: a\n\ndata: b\n", {"message|a|"}},
      {"dois pontos sem espaço e valor com dois pontos", "data:a: b\n\n", {"message|a: b|"}},
      {"bytes inválidos seguem como vieram", "data: \xFF\xFE\n\n", {"message|\xFF\xFE|"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(eventosDe({c.fluxo}), c.esperado);
    // The same bytes in every two-piece cut, and one byte at a time.
    for (size_t corte = 1; corte < c.fluxo.size(); ++corte) {
      std::string_view f(c.fluxo);
      // Both pieces are views into c.fluxo, so each cut position tests the reader keeping the
      // unfinished line between two calls.
      ASSERT_EQ(eventosDe({f.substr(0, corte), f.substr(corte)}), c.esperado) << "corte em " << corte;
    }
    std::vector<std::string_view> bytes;
    // One-byte pieces split every CRLF and the three-byte BOM across calls.
    for (size_t i = 0; i < c.fluxo.size(); ++i) bytes.push_back(std::string_view(c.fluxo).substr(i, 1));
    EXPECT_EQ(eventosDe(bytes), c.esperado);
  }
}

TEST(LeitorDeEventos, LinhasEDadosGrandesFicamNoLimite) {
  const size_t limite = kivo::LeitorDeEventos::kLinhaMaxima;
  size_t maior = 0;
  bool cortado = false;
  kivo::LeitorDeEventos leitor([&](const kivo::EventoSSE& e) {
    maior = std::max(maior, e.dados.size());
    cortado = cortado || e.cortado;
    return true;
  });
  // A 16 MiB line, fed in pieces as a socket would give it, then an event of
  // many lines whose data passes its own bound.
  std::string pedaco(1 << 16, 'x');
  ASSERT_TRUE(leitor.ler("data: "));
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(leitor.ler(pedaco));
  ASSERT_TRUE(leitor.ler("\n\n"));
  // The line is cut at kLinhaMaxima bytes counting its six-byte "data: " prefix, so the data field
  // holds limite - 6 bytes.
  EXPECT_EQ(maior, limite - 6);
  EXPECT_TRUE(cortado);
  // Only the one long line was cut, although 256 pieces went in.
  EXPECT_EQ(leitor.linhasCortadas(), 1u);
  cortado = false;
  maior = 0;
  // Each line is short, but 200 of them join 200000 bytes of data plus newlines. The data is
  // capped at exactly kDadosMaximos and the event is marked cut.
  std::string linha = "data: " + std::string(1000, 'y') + "\n";
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(leitor.ler(linha));
  ASSERT_TRUE(leitor.ler("\n"));
  EXPECT_EQ(maior, kivo::LeitorDeEventos::kDadosMaximos);
  EXPECT_TRUE(cortado);
}

TEST(LeitorDeEventos, OIdDeUmEventoSoValeQuandoEleTermina) {
  kivo::LeitorDeEventos leitor([](const kivo::EventoSSE&) { return true; });
  // The second event has no blank line, so it is not finished.
  ASSERT_TRUE(leitor.ler("id: 1\ndata: a\n\nid: 2\ndata: b\n"));
  // The stream stops here: event 2 was never whole.
  EXPECT_EQ(leitor.ultimoId(), "1");
  ASSERT_TRUE(leitor.ler("\n"));
  EXPECT_EQ(leitor.ultimoId(), "2");
}

TEST(LeitorDeEventos, ParaQuandoOCallbackPede) {
  int vistos = 0;
  // The callback returns true for the first event and false for the second. Event 3 is never
  // delivered, and a later ler is refused without dispatching.
  kivo::LeitorDeEventos leitor([&](const kivo::EventoSSE&) { return ++vistos < 2; });
  EXPECT_FALSE(leitor.ler("data: 1\n\ndata: 2\n\ndata: 3\n\n"));
  EXPECT_EQ(vistos, 2);
  EXPECT_FALSE(leitor.ler("data: 4\n\n"));
  EXPECT_EQ(vistos, 2);
}

}  // namespace
