// The URL module: one table per job, the cases the client, the renewals and
// the HTTP layer rely on.
#include "base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(AnalisarURL, AceitaERecusaComoAsOutrasFerramentas) {
  struct Caso {
    const char* url;
    const char* esquema;  // or, when `erro` is set, unused
    const char* host;
    const char* erro;     // the whole message, or null when it parses
  } casos[] = {
      {"https://api.kivo.dev/api/v1", "https", "api.kivo.dev", nullptr},
      {"HTTPS://user:pw@Host:8443/p?q=1#f", "https", "Host:8443", nullptr},
      {"http://[::1]:8080/x", "http", "[::1]:8080", nullptr},
      {"https://idé.example/", "https", "idé.example", nullptr},
      {"example.com/api/v1", "", "", nullptr},
      {"localhost:8080", "localhost", "", nullptr},
      {"Svc+1.x:algo", "svc+1.x", "", nullptr},
      {"://example.com", "", "", "parse \"://example.com\": missing protocol scheme"},
      {"127.0.0.1:8080", "", "", "parse \"127.0.0.1:8080\": first path segment in URL cannot contain colon"},
      {"http://[::1", "", "", "parse \"http://[::1\": missing ']' in host"},
      {"http://h:abc", "", "", "parse \"http://h:abc\": invalid port \":abc\" after host"},
      {"http://h/%zz", "", "", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/#%zz", "", "", "parse \"http://h/#%zz\": invalid URL escape \"%zz\""},
      {"http://h%41/", "", "", "parse \"http://h%41/\": invalid URL escape \"%41\""},
      {"http://a b", "", "", "parse \"http://a b\": invalid character \" \" in host name"},
      {"http://a^b@h", "", "", "parse \"http://a^b@h\": net/url: invalid userinfo"},
      {"http://x/\x01", "", "", "parse \"http://x/\\x01\": net/url: invalid control character in URL"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    auto r = analisarURL(c.url);
    if (c.erro != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.erro().mensagem(), c.erro);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    EXPECT_EQ(r->esquema, c.esquema);
    EXPECT_EQ(r->host, c.host);
  }
}

TEST(TemHost, SoUmEnderecoComServidor) {
  for (const char* u : {"http://127.0.0.1:8080", "https://id.example.com/realms/kivo", "https://user:pw@id.example.com",
                        "https://[::1]:8443/x", "https://id.example.com:/x", "https://id.example.com?x=1",
                        "https://id.example.com#frag", "//id.example.com/x", "https://idé.example/"}) {
    EXPECT_TRUE(temHost(u)) << u;
  }
  for (const char* u : {"kivo", "id.example.com", "mailto:ana@example.com", "https:///x", "https://[::1/x",
                        "https://a b", "https://id.example.com/%g1", "https://id.example.com#%", ":x",
                        // Letters past ASCII are no letters of a scheme, whatever the locale says.
                        "h\xe9://x/"}) {
    EXPECT_FALSE(temHost(u)) << u;
  }
}

TEST(Codificacao, SegmentoConsultaEFormulario) {
  struct Caso {
    std::string entrada, segmento, componente;
  } casos[] = {
      {"", "", ""},
      {"a/b c", "a%2Fb%20c", "a%2Fb+c"},
      {"AZaz09-._~$&+:=@", "AZaz09-._~$&+:=@", "AZaz09-._~%24%26%2B%3A%3D%40"},
      {"%?#;,é", "%25%3F%23%3B%2C%C3%A9", "%25%3F%23%3B%2C%C3%A9"},
      // Bytes past ASCII are always escaped: no locale makes them letters.
      {"\xe9\xaa", "%E9%AA", "%E9%AA"},
      {"-_.~!*'();:@&=+$,/?#[]%", "-_.~%21%2A%27%28%29%3B:@&=+$%2C%2F%3F%23%5B%5D%25",
       "-_.~%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%25"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(escaparSegmento(c.entrada), c.segmento) << c.entrada;
    EXPECT_EQ(escaparComponente(c.entrada), c.componente) << c.entrada;
  }

  EXPECT_EQ(codificarConsulta({}), "");
  EXPECT_EQ(codificarConsulta({{"to", {"2"}}, {"from", {"a b"}}}), "from=a+b&to=2");
  EXPECT_EQ(codificarConsulta({{"q", {"a&b=c/é~"}}, {"B", {"1"}}, {"a", {"x", "y"}}}),
            "B=1&a=x&a=y&q=a%26b%3Dc%2F%C3%A9~");
  EXPECT_EQ(codificarFormulario({{"z", {"1"}}, {"a b", {"x y", "ç/é"}}, {"m", {""}}}),
            "a+b=x+y&a+b=%C3%A7%2F%C3%A9&m=&z=1");
}

TEST(JuntarURL, BaseCaminhoEConsulta) {
  struct Caso {
    const char* base;
    const char* caminho;
    const char* consulta;
    const char* url;  // or the error
    bool ok = true;
  } casos[] = {
      {"https://h/api/v1", "/projects/a%2Fb", "", "https://h/api/v1/projects/a%2Fb"},
      {"https://h:8443", "/x", "a=1", "https://h:8443/x?a=1"},
      {"https://h/api/v1?base=1", "/x", "", "https://h/api/v1/x?base=1"},
      {"https://h/api/v1?base=1", "/x", "c=2", "https://h/api/v1/x?c=2"},
      // Escapes stay; only what cannot travel in a path is escaped.
      {"http://h/b ase", "/a b/\"é\"/./../%41{}", "", "http://h/b%20ase/a%20b/%22%C3%A9%22/./../%41%7B%7D"},
      {"http://h/api", "/a?b#c", "", "http://h/api/a%3Fb%23c"},
      {"http://h/api", "/a\nb", "", "caractere de controle no caminho \"/api/a\\nb\"", false},
      {"http://h/api", "/a\x7f", "", "caractere de controle no caminho \"/api/a\\x7f\"", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caminho);
    auto r = juntarURL(c.base, c.caminho, c.consulta);
    if (!c.ok) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.erro().mensagem(), c.url);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    EXPECT_EQ(*r, c.url);
  }
}

TEST(SemSenha, SoASenhaSome) {
  const std::pair<const char*, const char*> casos[] = {
      {"http://alice:pw0rd@host/x?y=1", "http://alice:xxxxx@host/x?y=1"},
      {"https://a:b@c@host:8/", "https://a:xxxxx@host:8/"},
      {"http://alice@host/x", "http://alice@host/x"},
      {"http://host/x@y:z", "http://host/x@y:z"},
      {"sem esquema:a@b", "sem esquema:a@b"},
  };
  for (const auto& [url, visivel] : casos) EXPECT_EQ(semSenha(url), visivel) << url;
}

TEST(OrigemDe, EsquemaHostEPorta) {
  struct Caso {
    const char* url;
    Origem origem;
  } casos[] = {
      {"http://API.Example:80/x", {"http", "api.example", "80"}},
      {"http://api.example/x", {"http", "api.example", "80"}},
      {"HTTPS://u:p@api.example?x", {"https", "api.example", "443"}},
      {"https://[::1]:8443/", {"https", "::1", "8443"}},
      {"https://[::1]/", {"https", "::1", "443"}},
  };
  for (const auto& c : casos) EXPECT_EQ(origemDe(c.url), c.origem) << c.url;
  EXPECT_FALSE(origemDe("http://a:81/") == origemDe("http://a/"));
  EXPECT_FALSE(origemDe("https://a/") == origemDe("http://a:443/"));
}

TEST(Aparas, ControleEBarrasFinais) {
  EXPECT_TRUE(temControle("a\tb"));
  EXPECT_TRUE(temControle(std::string("a\0b", 3)));
  EXPECT_TRUE(temControle("\x7f"));
  EXPECT_FALSE(temControle("https://h/é ~"));
  EXPECT_EQ(semBarrasFinais("https://h///"), "https://h");
  EXPECT_EQ(semBarrasFinais("/"), "");
}

}  // namespace
}  // namespace base
