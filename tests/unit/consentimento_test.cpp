// Asking the person before a call: which calls ask under each mode and host,
// the target the person types, the question's words for every destructive
// row of the catalog, the form, and which answers confirm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "json/json.h"
#include "kivo/operacoes.h"
#include "mcp/consentimento.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const kivo::APIOperation& operacao(std::string_view id) {
  for (const auto& op : kivo::Operacoes()) {
    if (op.ID == id) return op;
  }
  ADD_FAILURE() << "sem a operação " << id;
  return kivo::Operacoes().front();
}

// A document of a literal that parses; the test stops where one does not.
base::Resultado<json::Documento> documento(std::string_view texto) {
  auto d = json::analisar(texto);
  if (!d.ok()) {
    ADD_FAILURE() << texto;
    std::abort();
  }
  return d;
}

TEST(Consentimento, Decisao) {
  using mcp::Decisao;
  using mcp::ModoDeConfirmacao;
  const auto& apagar = operacao("deleteProject");
  const auto& criar = operacao("createProject");
  const auto& listar = operacao("listProjects");
  ASSERT_TRUE(apagar.Destructive);
  ASSERT_EQ(criar.Method, "POST");
  ASSERT_EQ(listar.Method, "GET");
  struct Caso {
    const kivo::APIOperation* op;
    ModoDeConfirmacao modo;
    bool obrigatoria, podePerguntar;
    Decisao esperada;
  } casos[] = {
      // The default asks before destructive calls only, when the host can ask.
      {&apagar, ModoDeConfirmacao::Destrutivas, false, true, Decisao::Perguntar},
      {&apagar, ModoDeConfirmacao::Destrutivas, false, false, Decisao::Seguir},
      {&apagar, ModoDeConfirmacao::Destrutivas, true, false, Decisao::Recusar},
      {&criar, ModoDeConfirmacao::Destrutivas, true, true, Decisao::Seguir},
      {&listar, ModoDeConfirmacao::Destrutivas, true, false, Decisao::Seguir},
      // Every write asks under "escritas"; reads never do.
      {&criar, ModoDeConfirmacao::Escritas, false, true, Decisao::Perguntar},
      {&criar, ModoDeConfirmacao::Escritas, true, false, Decisao::Recusar},
      {&apagar, ModoDeConfirmacao::Escritas, false, true, Decisao::Perguntar},
      {&listar, ModoDeConfirmacao::Escritas, true, true, Decisao::Seguir},
      {&listar, ModoDeConfirmacao::Escritas, true, false, Decisao::Seguir},
      // "nunca" is the old behaviour, even when asking is mandatory.
      {&apagar, ModoDeConfirmacao::Nunca, true, true, Decisao::Seguir},
      {&apagar, ModoDeConfirmacao::Nunca, true, false, Decisao::Seguir},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(mcp::decidir(*c.op, {c.modo, c.obrigatoria}, c.podePerguntar), c.esperada)
        << c.op->ID << " " << mcp::nomeDoModo(c.modo) << " obrigatoria=" << c.obrigatoria
        << " podePerguntar=" << c.podePerguntar;
  }
}

TEST(Consentimento, AlvoEPergunta) {
  auto args = documento(R"({"projectId":"prj-loja","x":1})");
  const auto& apagar = operacao("deleteProject");
  EXPECT_EQ(mcp::alvoDe(apagar, args->raiz()), "prj-loja");
  EXPECT_EQ(mcp::perguntaDe(apagar, args->raiz(), "org-demo"),
            "Apagar o projeto prj-loja da organização org-demo? Não tem volta.");

  // The last path parameter is the target; the others still name the place.
  auto membro = documento(R"({"projectId":"prj-loja","subject":"usr-ana"})");
  const auto& revogar = operacao("revokeProjectMember");
  EXPECT_EQ(mcp::alvoDe(revogar, membro->raiz()), "usr-ana");
  EXPECT_EQ(mcp::perguntaDe(revogar, membro->raiz(), "org-demo"),
            "Remover o membro usr-ana do projeto prj-loja da organização org-demo?");

  // A row without path parameters is confirmed by its tool's name.
  auto nada = documento("null");
  const auto& criar = operacao("createProject");
  EXPECT_EQ(mcp::alvoDe(criar, nada->raiz()), "kivo_projects_create");
  EXPECT_EQ(mcp::perguntaDe(criar, nada->raiz(), "org-demo"),
            "Executar kivo_projects_create na organização org-demo? " + std::string(criar.Summary));
}

// Every destructive row has its own question, every placeholder filled.
TEST(Consentimento, TodaDestrutivaTemPerguntaPropria) {
  for (const auto& op : kivo::Operacoes()) {
    if (!op.Destructive) continue;
    std::string args = "{";
    for (auto p : op.PathParams) {
      if (args.size() > 1) args += ",";
      args += "\"" + std::string(p) + "\":\"v-" + std::string(p) + "\"";
    }
    args += "}";
    auto d = documento(args);
    std::string pergunta = mcp::perguntaDe(op, d->raiz(), "org-demo");
    EXPECT_THAT(pergunta, Not(HasSubstr("Executar "))) << op.ID << ": sem pergunta própria";
    EXPECT_THAT(pergunta, Not(HasSubstr("{"))) << op.ID;
    EXPECT_THAT(pergunta, HasSubstr("organização org-demo")) << op.ID;
    EXPECT_THAT(pergunta, HasSubstr(mcp::alvoDe(op, d->raiz()))) << op.ID;
  }
}

TEST(Consentimento, Formulario) {
  // The document holds views into its text, which must outlive it.
  const std::string texto = mcp::esquemaDoFormulario("prj-\"loja\"");
  auto esquema = documento(texto);
  auto o = json::Objeto::de(esquema->raiz());
  ASSERT_TRUE(o.ok());
  std::string bruto;
  o->bruto("properties", bruto);
  EXPECT_EQ(bruto.find("\"format\""), std::string::npos) << "o formulário não pede segredo: " << bruto;
  EXPECT_THAT(bruto, HasSubstr(R"("confirmacao":{"type":"string")"));
  EXPECT_THAT(bruto, HasSubstr(R"(prj-\"loja\")"));
}

TEST(Consentimento, RespostasQueConfirmam) {
  struct Caso {
    std::string resultado;
    bool confirma;
  } casos[] = {
      {R"({"action":"accept","content":{"confirmacao":"prj-loja"}})", true},
      {R"({"content":{"confirmacao":"prj-loja"},"action":"accept","_meta":{}})", true},
      {R"({"action":"accept","content":{"confirmacao":"prj-outro"}})", false},
      {R"({"action":"accept","content":{"confirmacao":" prj-loja"}})", false},
      {R"({"action":"accept","content":{"confirmacao":"PRJ-LOJA"}})", false},
      {R"({"action":"accept","content":{"confirmacao":["prj-loja"]}})", false},
      {R"({"action":"accept","content":{"outro":"prj-loja"}})", false},
      {R"({"action":"accept","content":"prj-loja"})", false},
      {R"({"action":"accept"})", false},
      {R"({"action":"decline","content":{"confirmacao":"prj-loja"}})", false},
      {R"({"action":"cancel"})", false},
      {R"({"content":{"confirmacao":"prj-loja"}})", false},
      {R"({"action":true,"content":{"confirmacao":"prj-loja"}})", false},
      // A repeated key counts as its last value.
      {R"({"action":"accept","action":"decline","content":{"confirmacao":"prj-loja"}})", false},
      {R"(["accept"])", false},
      {"null", false},
  };
  for (const auto& c : casos) {
    auto d = documento(c.resultado);
    EXPECT_EQ(mcp::confirma(d->raiz(), "prj-loja"), c.confirma) << c.resultado;
  }
}

TEST(Consentimento, TextosDeRecusa) {
  EXPECT_THAT(mcp::textoNaoConfirmada("prj-loja"), HasSubstr("não confirmou"));
  EXPECT_THAT(mcp::textoNaoConfirmada("prj-loja"), HasSubstr("nada foi enviado"));
  std::string sem = mcp::textoSemComoPerguntar();
  EXPECT_THAT(sem, HasSubstr("não consegue perguntar"));
  EXPECT_THAT(sem, HasSubstr("--confirmacao nunca"));
}

}  // namespace
