// Which proxy the environment names for the tunnel to an https API, as
// libcurl picks it, and how a proxy's refusal reads.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kivo/proxy.h"

namespace {

TEST(ProxyDoTunel, ComoALibcurlEscolhe) {
  struct Caso {
    std::map<std::string, std::string> ambiente;
    std::string proxy;
  } casos[] = {
      {{}, ""},
      {{{"HTTP_PROXY", "http://h:1"}, {"http_proxy", "http://h:2"}}, ""},  // not for https
      {{{"https_proxy", "http://p:3128"}}, "http://p:3128"},
      {{{"HTTPS_PROXY", "http://ana:segredo@p:3128"}}, "http://ana:xxxxx@p:3128"},
      {{{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "http://a:1"},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}}, "http://b:2"},  // empty is unset
      {{{"all_proxy", "https://c:3"}, {"ALL_PROXY", "http://d:4"}}, "https://c:3"},
      {{{"ALL_PROXY", "ana:segredo@d:4"}}, "http://ana:xxxxx@d:4"},  // no scheme: http
      {{{"HTTPS_PROXY", "http://b:2"}, {"all_proxy", "http://c:3"}}, "http://b:2"},
  };
  for (const auto& c : casos) {
    auto ler = [&](const char* nome) -> const char* {
      auto it = c.ambiente.find(nome);
      return it == c.ambiente.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(kivo::proxyDoTunel(ler), c.proxy) << (c.ambiente.empty() ? "" : c.ambiente.begin()->first);
  }
}

TEST(RecusaDoProxy, TextoERepeticao) {
  struct Caso {
    int status;
    bool repetivel;
  } casos[] = {{401, false}, {403, false}, {407, false}, {500, false}, {502, true}, {503, true}, {504, true}};
  for (const auto& c : casos) {
    base::Erro e = kivo::recusaDoProxy("http://ana:xxxxx@p:3128", c.status);
    EXPECT_EQ(e.mensagem(), "o proxy \"http://ana:xxxxx@p:3128\" recusou o túnel: CONNECT respondeu " +
                                std::to_string(c.status));
    const auto* r = e.encontrar<kivo::RecusaDoProxy>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->repetivel(), c.repetivel) << c.status;
  }
  EXPECT_EQ(kivo::recusaDoProxy("", 407).mensagem(), "o proxy recusou o túnel: CONNECT respondeu 407");
}

}  // namespace
