// tools/call from the request line to the API request and back, against a
// scripted HTTP server on loopback standing in for the platform.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "comum/servidor_http.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "kivo/erros.h"
#include "mcp/chamada.h"
#include "comum/nucleo.h"
#include "mcp/servidor.h"

namespace {

using Resultado = teste::ResultadoDeTool;

// Each test calls montar first. It points a client at the scripted server's /api/v1 with a static
// token and organization org-1, then builds and initializes the server core before any tools/call
// is sent.
class Chamada : public ::testing::Test {
 protected:
  void montar(bool mutacao = false, bool destrutiva = false) {
    auto c = kivo::Client::New(srv.url() + "/api/v1", kivo::StaticToken("tok"), "org-1", {}, nullptr, "kivo-mcp");
    ASSERT_TRUE(c.ok()) << c.erro().mensagem();
    // mutacao and destrutiva default to false, so the server is read-only and write tools do not
    // exist (see FerramentaDesconhecidaEParametros).
    servidor = teste::nucleo(mcp::Config{*c, "org-1", mutacao, destrutiva, "v"});
    ASSERT_TRUE(servidor);
    servidor.inicializar();
  }

  // Wraps params in a tools/call request with id 9. An empty Resultado is returned when the core
  // writes no reply line.
  Resultado chamar(const std::string& params) {
    std::string linha = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":)" + params + "}";
    auto r = servidor.linha(linha);
    if (!r) return Resultado{};
    return teste::resultadoDeTool(r->texto);
  }

  // The arguments are spliced in raw, which lets tests send non-object JSON such as "null" or
  // "[]".
  Resultado ferramenta(const std::string& nome, const std::string& argumentos) {
    return chamar(R"({"name":")" + nome + R"(","arguments":)" + argumentos + "}");
  }

  teste::ServidorHTTP srv;
  teste::Nucleo servidor;
};

// Numbers and booleans become their text. '/', space, '%' and each UTF-8 byte are percent-encoded.
// "..." passes because only "." and ".." are refused.
TEST_F(Chamada, CaminhoComParametros) {
  montar();
  struct Caso {
    std::string argumentos, caminho;
  } casos[] = {
      {R"({"projectId": 42})", "/api/v1/projects/42"},
      {R"({"projectId": true})", "/api/v1/projects/true"},
      {R"({"projectId": "a/b c"})", "/api/v1/projects/a%2Fb%20c"},
      {R"({"projectId": "50%"})", "/api/v1/projects/50%25"},
      {R"({"projectId": "ação"})", "/api/v1/projects/a%C3%A7%C3%A3o"},
      {R"({"projectId": "..."})", "/api/v1/projects/..."},
  };
  for (const auto& c : casos) {
    // Queues exactly one scripted response for the single request this call makes.
    srv.responder({.status = 200, .cabecalhos = {{"Content-Type", "application/json"}}, .corpo = R"({"id":"p"})"});
    auto r = ferramenta("kivo_projects_get", c.argumentos);
    EXPECT_FALSE(r.isError) << r.texto;
    EXPECT_EQ(srv.ultima().caminho, c.caminho) << c.argumentos;
    EXPECT_EQ(srv.ultima().metodo, "GET");
  }
  // The third request, for "a/b c", decodes back to the original value.
  EXPECT_EQ(srv.recebidas()[2].caminhoDecodificado, "/api/v1/projects/a/b c");
}

// Every case must fail before any HTTP request is made. Argument names match case-sensitively, a
// missing required argument is reported before unknown extras, and unknown names are listed in
// byte order (Another before extra). Argument errors are tool results, not protocol errors.
TEST_F(Chamada, ArgumentosRecusadosSemEnviarNada) {
  montar();
  struct Caso {
    std::string ferramenta, argumentos, texto;
  } casos[] = {
      {"kivo_projects_get", "{}", "a chamada não pôde ser feita: falta o argumento obrigatório \"projectId\""},
      {"kivo_projects_get", "null", "a chamada não pôde ser feita: falta o argumento obrigatório \"projectId\""},
      {"kivo_projects_get", R"({"ProjectID":"p1"})",
       "a chamada não pôde ser feita: falta o argumento obrigatório \"projectId\""},
      {"kivo_projects_get", R"({"projectId":""})", "a chamada não pôde ser feita: o argumento \"projectId\" está vazio"},
      {"kivo_projects_get", R"({"projectId":null})",
       "a chamada não pôde ser feita: o argumento \"projectId\" está vazio"},
      {"kivo_projects_get", R"({"projectId": {"x": 1}})",
       "a chamada não pôde ser feita: o argumento \"projectId\" precisa ser texto: valor {\"x\": 1} não é escalar"},
      {"kivo_projects_get", R"({"projectId":"."})",
       "a chamada não pôde ser feita: o argumento \"projectId\" não pode ser \".\" nem \"..\""},
      {"kivo_projects_get", R"({"projectId":".."})",
       "a chamada não pôde ser feita: o argumento \"projectId\" não pode ser \".\" nem \"..\""},
      {"kivo_projects_get", R"({"projectId":"p1","extra":1,"Another":2})",
       "a chamada não pôde ser feita: argumentos que esta ferramenta não aceita: Another, extra.\nAceitos: projectId"},
      {"kivo_projects_get", R"({"extra":1})",
       "a chamada não pôde ser feita: falta o argumento obrigatório \"projectId\""},
      {"kivo_projects_list", R"({"x":1})",
       "a chamada não pôde ser feita: argumentos que esta ferramenta não aceita: x.\nAceitos: (nenhum)"},
      {"kivo_deployments_list", R"({"serviceId":"s","limit":[1]})",
       "a chamada não pôde ser feita: o argumento \"limit\" precisa ser texto ou número: valor [1] não é escalar"},
      {"kivo_projects_get", "[]", ""},  // checked by prefix below
  };
  for (const auto& c : casos) {
    auto r = ferramenta(c.ferramenta, c.argumentos);
    EXPECT_TRUE(r.isError) << c.argumentos;
    EXPECT_FALSE(r.protocolo);
    if (c.texto.empty()) {
      EXPECT_EQ(r.texto.rfind("os argumentos não são um objeto JSON: ", 0), 0u) << r.texto;
    } else {
      EXPECT_EQ(r.texto, c.texto) << c.argumentos;
    }
  }
  // None of these calls reached the scripted server.
  EXPECT_EQ(srv.quantas(), 0u);
}

// Numbers keep their text ("2.50"), spaces become '+', and '&' and '=' are percent-encoded. Empty
// and null arguments are left out of the query.
TEST_F(Chamada, ConsultaEOrganizacao) {
  montar();
  struct Caso {
    std::string argumentos, consulta;
  } casos[] = {
      {R"({"organizationId":"o","first":5,"max":"2.50","q":"ana maria"})", "first=5&max=2.50&q=ana+maria"},
      {R"({"organizationId":"o","q":"","max":null})", ""},
      {R"({"organizationId":"o","q":"a&b=c"})", "q=a%26b%3Dc"},
  };
  for (const auto& c : casos) {
    srv.responder({.status = 200, .corpo = "[]"});
    auto r = ferramenta("kivo_users_list", c.argumentos);
    EXPECT_FALSE(r.isError) << r.texto;
    EXPECT_EQ(srv.ultima().consulta, c.consulta);
    // the organization in scope goes with every call, whatever the arguments name
    EXPECT_EQ(srv.ultima().cabecalho("X-Kivo-Organization"), "org-1");
    // Read calls carry no idempotency key.
    EXPECT_FALSE(srv.ultima().tem("Idempotency-Key"));
  }
}

TEST_F(Chamada, CorpoEChaveDeIdempotencia) {
  // Write tools exist only with mutacao set. Each POST gets a fresh key made of "mcp-" and 32 hex
  // digits, and the body is re-serialized compactly with '<' escaped and 1.50 kept as written.
  montar(true);
  const std::regex forma("mcp-[0-9a-f]{32}");
  std::string anterior;
  for (int i = 0; i < 2; ++i) {
    srv.responder({.status = 201, .cabecalhos = {{"Content-Type", "application/json"}}, .corpo = R"({"id":"p9"})"});
    auto r = ferramenta("kivo_projects_create", R"({"body": {"name" : "x<y", "n": 1.50}})");
    EXPECT_FALSE(r.isError) << r.texto;
    auto rec = srv.ultima();
    EXPECT_EQ(rec.metodo, "POST");
    EXPECT_EQ(rec.corpo, R"({"name":"x\u003cy","n":1.50})");
    EXPECT_EQ(rec.cabecalho("Content-Type"), "application/json");
    std::string chave = rec.cabecalho("Idempotency-Key");
    EXPECT_TRUE(std::regex_match(chave, forma)) << chave;
    EXPECT_NE(chave, anterior);
    anterior = chave;
  }
  // a null body is sent as the JSON it is
  srv.responder({.status = 200, .corpo = "{}"});
  auto r = ferramenta("kivo_services_scale", R"({"serviceId":"s1","body":null})");
  EXPECT_FALSE(r.isError) << r.texto;
  EXPECT_EQ(srv.ultima().corpo, "null");
  // PUT rows without a body take none, and a body argument is unknown there
  r = ferramenta("kivo_projects_variables_put", R"({"projectId":"p","key":"K","body":{}})");
  EXPECT_TRUE(r.isError);
  EXPECT_NE(r.texto.find("não aceita: body."), std::string::npos) << r.texto;
  srv.responder({.status = 204});
  r = ferramenta("kivo_projects_variables_put", R"({"projectId":"p","key":"K"})");
  // The 204 text names the method and the path template, not the filled-in path.
  EXPECT_EQ(r.texto, "PUT /projects/{projectId}/variables/{key}: concluído, sem conteúdo.");
  EXPECT_FALSE(srv.ultima().tem("Content-Type"));
  EXPECT_FALSE(srv.ultima().tem("Idempotency-Key"));
  EXPECT_EQ(srv.ultima().corpo, "");
}

// A JSON reply is re-indented by two spaces with sorted keys, and 1.0 becomes 1. A number that a
// double cannot hold exactly keeps the body's raw text. Non-JSON, trailing text or a body with
// extra content is returned unchanged. An empty or blank body gets the fixed "sem conteúdo" text.
TEST_F(Chamada, TextoDaResposta) {
  montar();
  struct Caso {
    std::string corpo, texto;
  } casos[] = {
      {R"({"b":1,"a":[],"c":{"d":1.0}})", "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {\n    \"d\": 1\n  }\n}"},
      // A number the double would change: the body as it came.
      {"12345678901234567890", "12345678901234567890"},
      {"12345678901234567000", "12345678901234567000"},
      {R"( {"x":"<&>"} )", "{\n  \"x\": \"\\u003c\\u0026\\u003e\"\n}"},
      {"texto simples\n", "texto simples\n"},
      {"{\"a\":1} lixo", "{\"a\":1} lixo"},
      {"", "GET /projects/{projectId}: concluído, sem conteúdo."},
      {" \n ", "GET /projects/{projectId}: concluído, sem conteúdo."},
  };
  for (const auto& c : casos) {
    srv.responder({.status = 200, .corpo = c.corpo});
    auto r = ferramenta("kivo_projects_get", R"({"projectId":"p1"})");
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.texto, c.texto) << c.corpo;
  }
}

// The problem body supplies the code, title, detail, one line per field and the action. Its
// request_id is shown rather than the header's. Without a body the text falls back to
// HTTP_<status>, "Sem corpo." and the header's X-Request-Id.
TEST_F(Chamada, RecusaDaAPIExplicada) {
  montar();
  srv.responder({.status = 422,
                 .cabecalhos = {{"Content-Type", "application/json; charset=utf-8"}, {"X-Request-Id", "req-h"}},
                 .corpo = R"({"code":"VALIDACAO","title":"Dados inválidos","detail":"Dois campos.",
                   "fields":[{"field":"name","message":"obrigatório"},{"field":"region","message":"desconhecida"}],
                   "action":"Corrija e repita.","request_id":"req-doc","retryable":false})"});
  auto r = ferramenta("kivo_projects_get", R"({"projectId":"p1"})");
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.texto,
            "VALIDACAO: Dados inválidos\nDois campos.\ncampo name: obrigatório\ncampo region: desconhecida\n\n"
            "Corrija e repita.\n\nrequisição: req-doc");

  srv.responder({.status = 404, .cabecalhos = {{"X-Request-Id", "req-7"}}});
  r = ferramenta("kivo_projects_get", R"({"projectId":"p1"})");
  EXPECT_EQ(r.texto, "HTTP_404: A API respondeu 404\nSem corpo.\n\nrequisição: req-7");

  srv.responder({.status = 503, .corpo = "fora do ar"});
  r = ferramenta("kivo_projects_get", R"({"projectId":"p1"})");
  // A 503 uses its text body as the detail and adds the retry note. There is no request line
  // because no id came with the reply.
  EXPECT_EQ(r.texto, "HTTP_503: A API respondeu 503\nfora do ar\n(repetir a mesma chamada pode dar certo)");
}

TEST_F(Chamada, FerramentaDesconhecidaEParametros) {
  montar();
  // An unknown tool is a protocol error, reported before its arguments are looked at, and its data
  // lists the available tool names.
  auto r = chamar(R"({"name":"kivo_nada","arguments":[1]})");
  EXPECT_TRUE(r.protocolo);
  EXPECT_EQ(r.texto, "ferramenta desconhecida: \"kivo_nada\"");
  EXPECT_NE(r.linha.find(R"("data":{"disponiveis":["kivo_access_get",)"), std::string::npos) << r.linha;
  // a write tool does not exist in a read-only server
  r = chamar(R"({"name":"kivo_projects_create"})");
  EXPECT_TRUE(r.protocolo);
  // params that is not an object, or that has a non-text name, is unreadable. A null params
  // behaves as an empty tool name.
  for (const std::string p : {"5", "[]", R"({"name":3})"}) {
    r = chamar(p);
    EXPECT_TRUE(r.protocolo);
    EXPECT_EQ(r.texto, "parâmetros ilegíveis") << p;
  }
  auto semParams = servidor.linha(R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})");
  EXPECT_NE(semParams->texto.find("parâmetros ilegíveis"), std::string::npos);
  r = chamar("null");
  EXPECT_EQ(r.texto, "ferramenta desconhecida: \"\"");
  EXPECT_EQ(srv.quantas(), 0u);
}

// Explanations skip empty detail and action and add the retry note only when retryable. An API
// error wrapped under a prefix is explained from the API error alone, and any other error is
// prefixed with the generic failure sentence.
TEST(Explicar, Disposicao) {
  auto erro = [](kivo::Problem p, std::string requestID = "") {
    auto e = std::make_shared<kivo::Error>();
    e->problema = std::move(p);
    // The status is set but does not appear in these texts.
    e->Status = 400;
    e->RequestID = std::move(requestID);
    return kivo::comoErro(e);
  };
  kivo::Problem so;
  so.Code = "X";
  so.Title = "Y";
  EXPECT_EQ(mcp::explicar(erro(so)), "X: Y");
  kivo::Problem vazios = so;
  vazios.Detail = "";
  vazios.Action = "";
  vazios.Retryable = false;
  EXPECT_EQ(mcp::explicar(erro(vazios)), "X: Y");
  kivo::Problem tudo = so;
  tudo.Retryable = true;
  tudo.Action = "Faça.";
  EXPECT_EQ(mcp::explicar(erro(tudo, "r1")), "X: Y\n\nFaça.\n(repetir a mesma chamada pode dar certo)\n\nrequisição: r1");
  // wrapped under another message, it is explained from the API error alone
  auto envolvido = base::Erro::comPrefixo("kivo: algo: ", erro(so));
  EXPECT_EQ(mcp::explicar(envolvido), "X: Y");
  EXPECT_EQ(mcp::explicar(base::Erro::novo("sem rede")), "a chamada não pôde ser feita: sem rede");
  auto prazo = kivo::erroDePrazo("GET", "/projects", std::chrono::seconds(30), base::Erro::novo("timeout"));
  EXPECT_EQ(mcp::explicar(prazo),
            "PRAZO_ESTOURADO: A API não respondeu a tempo\nA chamada GET /projects passou de 30s.\n"
            "(repetir a mesma chamada pode dar certo)");
}

// Strings lose their quotes, numbers and booleans keep their raw text, and null becomes "". Arrays
// and objects fail with the message that argument errors embed after "precisa ser texto".
TEST(ComoTexto, Escalares) {
  struct Caso {
    std::string bruto, texto;
    bool ok;
  } casos[] = {
      {R"("a\nb")", "a\nb", true}, {"10", "10", true},   {"1.50", "1.50", true}, {"1e3", "1e3", true},
      {"-0", "-0", true},          {"true", "true", true}, {"false", "false", true}, {"null", "", true},
      {"[1, 2]", "", false},       {R"({"a":1})", "", false},
  };
  for (const auto& c : casos) {
    auto doc = json::analisar(c.bruto);
    ASSERT_TRUE(doc.ok()) << c.bruto;
    auto r = mcp::comoTexto(doc->raiz());
    ASSERT_EQ(r.ok(), c.ok) << c.bruto;
    if (c.ok) {
      EXPECT_EQ(*r, c.texto);
    } else {
      EXPECT_EQ(r.erro().mensagem(), "valor " + c.bruto + " não é escalar");
    }
  }
}

}  // namespace
