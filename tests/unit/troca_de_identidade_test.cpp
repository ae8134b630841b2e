// The identity side's exchanges: the default client and the POST both
// renewals make, against a scripted server on loopback.
#include "kivo/troca_de_identidade.h"

#include <gtest/gtest.h>

#include <string>

#include "comum/servidor_http.h"

namespace {

using teste::respostaJSON;
using teste::ServidorHTTP;

// doHTTP runs with a given client or with nullptr, which uses the default. The last argument maps
// a status to a body size limit: 4 bytes cuts the body to "0123" without an error, and 100 keeps
// all 10 bytes.
TEST(DoHTTP, ClienteDadoOuPadrao) {
  ServidorHTTP srv;
  // One queued response for each of the two calls.
  srv.responder(respostaJSON(200, "0123456789"));
  srv.responder(respostaJSON(200, "0123456789"));
  kivo::RequisicaoHTTP req;
  req.metodo = "GET";
  req.url = srv.url() + "/x";
  kivo::ClienteHTTP meu;
  auto a = kivo::doHTTP(base::Contexto::fundo(), &meu, req, [](int) { return size_t{4}; });
  auto b = kivo::doHTTP(base::Contexto::fundo(), nullptr, req, [](int) { return size_t{100}; });
  ASSERT_TRUE(a.ok()) << a.erro().mensagem();
  ASSERT_TRUE(b.ok()) << b.erro().mensagem();
  EXPECT_EQ(a->corpo, "0123");
  EXPECT_EQ(b->corpo, "0123456789");
  EXPECT_EQ(srv.quantas(), 2u);
}

// A 400 is returned as a successful result with its status and body, leaving the status to the
// caller.
TEST(Postar, OCorpoComSeuTipoESoIsso) {
  ServidorHTTP srv;
  srv.responder(respostaJSON(400, R"({"error":"x"})"));
  auto p = kivo::postar(base::Contexto::fundo(), nullptr, srv.url() + "/token", "application/x-www-form-urlencoded",
                        "a=1&b=2", "kivo: falar com o lado: ");
  ASSERT_TRUE(p.ok()) << p.erro().mensagem();
  EXPECT_EQ(p->status, 400);
  EXPECT_EQ(p->corpo, R"({"error":"x"})");
  auto rec = srv.ultima();
  EXPECT_EQ(rec.metodo, "POST");
  EXPECT_EQ(rec.alvo, "/token");
  EXPECT_EQ(rec.corpo, "a=1&b=2");
  // The server keeps the headers sorted by name.
  EXPECT_EQ(rec.cabecalhos, (teste::Cabecalhos{{"Accept", "application/json"},
                                               {"Content-Length", "7"},
                                               {"Content-Type", "application/x-www-form-urlencoded"},
                                               {"Host", "127.0.0.1:" + std::to_string(srv.porta())}}));
}

TEST(Postar, Falhas) {
  ServidorHTTP srv;
  // A control byte in the address: refused before anything is sent.
  auto controle = kivo::postar(base::Contexto::fundo(), nullptr, srv.url() + "/a\nb", "application/json", "{}",
                               "kivo: falar com o lado: ");
  ASSERT_FALSE(controle.ok());
  EXPECT_EQ(controle.erro().mensagem(),
            "kivo: o endereço \"" + srv.url() + "/a\\nb\" tem caractere de controle");
  // The refusal happens before any connection, so the server got nothing.
  EXPECT_EQ(srv.quantas(), 0u);
  // Nobody listening: the side is named.
  auto fechado = kivo::postar(base::Contexto::fundo(), nullptr,
                              "http://127.0.0.1:" + std::to_string(teste::portaFechada()) + "/t", "application/json",
                              "{}", "kivo: falar com o lado: ");
  ASSERT_FALSE(fechado.ok());
  // The caller's prefix goes before connection errors, which then start with Post and the quoted
  // address.
  EXPECT_EQ(fechado.erro().mensagem().rfind("kivo: falar com o lado: Post \"http://127.0.0.1:", 0), 0u)
      << fechado.erro().mensagem();
  // A body that broke off: its own read error, unprefixed.
  srv.responder({.status = 200, .corpo = std::string(1000, 'c'), .cortarApos = 10});
  auto cortado = kivo::postar(base::Contexto::fundo(), nullptr, srv.url() + "/t", "application/json", "{}",
                              "kivo: falar com o lado: ");
  ASSERT_FALSE(cortado.ok());
  // A read error on a body that breaks off is returned without the caller's prefix.
  EXPECT_EQ(cortado.erro().mensagem().rfind("Post \"", 0), 0u) << cortado.erro().mensagem();
}

}  // namespace
