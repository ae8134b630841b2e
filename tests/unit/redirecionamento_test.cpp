// The rules of following a redirect, without a transfer: where a redirect may
// lead, the request it turns into, and the headers that stay behind.
#include "kivo/redirecionamento.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kivo;

TEST(RecusaDeRedirecionamento, SoHttpEHttpsENuncaParaBaixo) {
  struct Caso {
    const char* de;
    const char* para;
    const char* recusa;  // null: followed
  } casos[] = {
      {"http://a/x", "http://b/y", nullptr},
      {"http://a/x", "https://b/y", nullptr},
      {"https://a/x", "https://b/y", nullptr},
      {"HTTPS://a/x", "HTTPS://a/y", nullptr},
      {"https://a/x", "http://a/y", "redirecionamento de https para http recusado: \"http://a/y\""},
      {"https://a/x", "HTTP://u:senha@a:443/y", "redirecionamento de https para http recusado: \"HTTP://u:xxxxx@a:443/y\""},
      {"http://a/x", "ftp://a/y", "Protocol \"ftp\" not supported or disabled in libcurl"},
      {"https://a/x", "file:///etc/passwd", "Protocol \"file\" not supported or disabled in libcurl"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.de) + " -> " + c.para);
    base::Erro e = recusaDeRedirecionamento(c.de, c.para);
    if (c.recusa == nullptr) {
      EXPECT_FALSE(e) << e.mensagem();
    } else {
      EXPECT_EQ(e.mensagem(), c.recusa);
    }
  }
}

TEST(RecusaForaDaOrigem, SoLeiturasSaemDaOrigem) {
  struct Caso {
    const char* metodo;
    const char* primeira;
    const char* para;
    const char* recusa;  // null: followed
  } casos[] = {
      {"GET", "http://a/x", "http://b/y", nullptr},
      {"HEAD", "https://a/x", "https://b:8443/y", nullptr},
      {"POST", "http://a/x", "http://a/y", nullptr},
      {"DELETE", "http://a:80/x", "HTTP://A/y?z", nullptr},
      {"PUT", "https://a/x", "https://a:443/y", nullptr},
      {"POST", "http://a/x", "https://a/x", "redirecionamento de POST para outra origem recusado: \"https://a/x\""},
      {"PUT", "http://a:8080/x", "http://a:8081/x", "redirecionamento de PUT para outra origem recusado: \"http://a:8081/x\""},
      {"DELETE", "http://a/x", "http://b/x", "redirecionamento de DELETE para outra origem recusado: \"http://b/x\""},
      {"PATCH", "http://a/x", "http://u:senha@a.evil/x",
       "redirecionamento de PATCH para outra origem recusado: \"http://u:xxxxx@a.evil/x\""},
      // The same host by another name is another origin.
      {"POST", "http://127.0.0.1:9/x", "http://localhost:9/x",
       "redirecionamento de POST para outra origem recusado: \"http://localhost:9/x\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.primeira + " -> " + c.para);
    base::Erro e = recusaForaDaOrigem(c.metodo, c.primeira, c.para);
    if (c.recusa == nullptr) {
      EXPECT_FALSE(e) << e.mensagem();
    } else {
      EXPECT_EQ(e.mensagem(), c.recusa);
    }
  }
}

// The next request by status and method: 301, 302 and 303 make a GET of
// every write and drop its body; 307 and 308 keep both; the credentials go
// only back to the first origin; a refused address is the error.
TEST(ProximoSalto, PorStatusMetodoEOrigem) {
  const std::string corpo = "{}";
  struct Caso {
    const char* metodo;
    int status;
    const char* para;
    const char* metodoDepois;  // null: refused
    bool comCorpo, comCredenciais;
  } casos[] = {
      {"POST", 301, "http://a/y", "GET", false, true},
      {"PUT", 302, "http://a/y", "GET", false, true},
      {"DELETE", 303, "http://a/y", "GET", false, true},
      {"HEAD", 303, "http://a/y", "HEAD", false, true},
      {"POST", 307, "http://a/y", "POST", true, true},
      {"PATCH", 308, "http://a:80/y", "PATCH", true, true},
      {"GET", 302, "http://b/y", "GET", false, false},
      {"GET", 307, "https://a/y", "GET", false, false},
      {"POST", 307, "http://b/y", nullptr, false, false},
      {"POST", 303, "http://b/y", nullptr, false, false},
      {"GET", 302, "ftp://a/y", nullptr, false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + std::to_string(c.status) + " -> " + c.para);
    Salto atual{c.metodo, "http://a/x", std::string_view(c.metodo) == "GET" || std::string_view(c.metodo) == "HEAD"
                                            ? nullptr
                                            : &corpo};
    auto r = proximoSalto(atual, c.status, c.para, c.metodo, "http://a/x");
    if (c.metodoDepois == nullptr) {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    EXPECT_EQ(r->metodo, c.metodoDepois);
    EXPECT_EQ(r->url, c.para);
    EXPECT_EQ(r->corpo != nullptr, c.comCorpo);
    EXPECT_EQ(r->comCabecalhosDeCorpo, c.status == 307 || c.status == 308);
    EXPECT_EQ(r->comCredenciais, c.comCredenciais);
  }
}

TEST(ProximoSalto, CabecalhosQueFicam) {
  for (const char* n : {"authorization", "COOKIE", "X-Kivo-Organization"}) EXPECT_TRUE(soParaAOrigem(n)) << n;
  for (const char* n : {"Accept", "User-Agent", "Idempotency-Key"}) EXPECT_FALSE(soParaAOrigem(n)) << n;
  for (const char* n : {"content-type", "Content-Encoding", "Content-Language", "Content-Location"}) {
    EXPECT_TRUE(descreveOCorpo(n)) << n;
  }
  EXPECT_FALSE(descreveOCorpo("Content-Length"));
}

}  // namespace
