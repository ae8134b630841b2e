// The tool registry: which catalog rows become tools under each permission
// mode, their names, and the descriptors of tools/list.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"
#include "kivo/cliente.h"
#include "mcp/protocolo.h"
#include "mcp/permissao.h"
#include "mcp/registro.h"

namespace {

using kivo::APIOperation;

std::shared_ptr<const kivo::Client> cliente() {
  auto c = kivo::Client::New("http://127.0.0.1:9/api/v1", nullptr, "", {}, nullptr, "kivo-mcp");
  return c.ok() ? *c : nullptr;
}

// Builds a registry over the given catalog with organization "org" and version "v". `mut` and
// `des` pick the permission mode: both false is read-only, `mut` alone adds writes, and both add
// destructive operations.
base::Resultado<mcp::Registro> novo(std::span<const APIOperation> cat, bool mut = false, bool des = false) {
  return mcp::Registro::Novo(mcp::Config{cliente(), "org", mut, des, "v"}, cat);
}

constexpr std::string_view kSchema = R"({"additionalProperties":false,"properties":{},"type":"object"})";

// Every row shares the path "/x/{id}", the scope "x:read" and the summary "Resumo.", so the
// descriptions checked below differ only in method and long description. `exposta`, `destrutiva`
// and `streaming` are the flags that `permitida` judges.
APIOperation linha(std::string_view id, std::string_view metodo, std::string_view tool, bool exposta = true,
                   bool destrutiva = false, bool streaming = false, std::string_view descricao = "") {
  return APIOperation{id, metodo, "/x/{id}", "x:read", tool, exposta, destrutiva, streaming,
                      "Resumo.", descricao, {}, {}, false, kSchema};
}

// Against the real catalog the three modes give 67, 111 and 118 tools. Each mode only adds tools:
// 44 more with writes, then 7 more with destruction.
TEST(Registro, ModosComOCatalogoReal) {
  struct Caso {
    bool mut, des;
    size_t tools;
  } casos[] = {{false, false, 67}, {true, false, 111}, {true, true, 118}};
  for (const auto& c : casos) {
    auto s = novo(kivo::Operacoes(), c.mut, c.des);
    ASSERT_TRUE(s.ok()) << s.erro().mensagem();
    EXPECT_EQ(s->quantasTools(), c.tools);
    // The hints are checked on every listed tool. Read-only mode must list only read-only tools,
    // and without destruction no tool may be marked destructive.
    for (const auto& t : s->listar()) {
      if (!c.mut) {
        EXPECT_TRUE(t.Annotations->ReadOnlyHint) << t.Name;
      }
      if (!c.des) {
        EXPECT_FALSE(t.Annotations->DestructiveHint) << t.Name;
      }
    }
  }
}

// The flags after each row are the expected answers under {false,false}, {true,false} and
// {true,true}. A destructive row needs both flags, even for a GET. A streaming row and an
// unexposed row with no tool name stay hidden in every mode.
TEST(Registro, PermissaoPorLinha) {
  struct Caso {
    APIOperation op;
    bool leitura, mutacao, tudo;
  } casos[] = {
      {linha("a", "GET", "kivo.a"), true, true, true},
      {linha("b", "POST", "kivo.b"), false, true, true},
      {linha("c", "DELETE", "kivo.c"), false, true, true},
      {linha("d", "DELETE", "kivo.d", true, true), false, false, true},
      {linha("e", "GET", "kivo.e", true, true), false, false, true},  // a destructive GET stays hidden
      {linha("f", "GET", "kivo.f", true, false, true), false, false, false},
      {linha("g", "GET", "", false), false, false, false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(mcp::permitida(c.op, {false, false}), c.leitura) << c.op.ID;
    EXPECT_EQ(mcp::permitida(c.op, {true, false}), c.mutacao) << c.op.ID;
    EXPECT_EQ(mcp::permitida(c.op, {true, true}), c.tudo) << c.op.ID;
  }
}

TEST(Registro, NomesOrdemEFalhas) {
  {
    // Dots in a tool name become underscores. A row without a tool name takes its ID instead, so
    // "semTool.v2" becomes "semTool_v2". `ordem` sorts by byte value: 'B' (0x42) < '_' (0x5F) <
    // 'b' (0x62), which gives kivo_B, kivo__, kivo_b_c, and then semTool_v2.
    std::array<APIOperation, 4> cat{linha("x1", "GET", "kivo.b_c"), linha("x2", "GET", "kivo.B"),
                                    linha("x3", "GET", "kivo._"), linha("semTool.v2", "GET", "")};
    auto s = novo(cat);
    ASSERT_TRUE(s.ok()) << s.erro().mensagem();
    EXPECT_EQ(s->ordem(), (std::vector<std::string>{"kivo_B", "kivo__", "kivo_b_c", "semTool_v2"}));
  }
  {
    // "a.b" and "a_b" both normalize to "a_b". The clash fails construction with an error naming
    // the tool; neither row is dropped silently.
    std::array<APIOperation, 2> cat{linha("p", "GET", "a.b"), linha("q", "GET", "a_b")};
    auto s = novo(cat);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.erro().mensagem(), "mcp: duas operações produzem a tool \"a_b\"");
  }
  {
    // A lone POST in read-only mode leaves the registry empty, and an empty registry is an error.
    std::array<APIOperation, 1> cat{linha("p", "POST", "kivo.p")};
    auto s = novo(cat);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.erro().mensagem(), "mcp: nenhuma ferramenta habilitada");
  }
  {
    // A null client is refused before any catalog row is looked at.
    auto s = mcp::Registro::Novo(mcp::Config{nullptr, "org", false, false, "v"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.erro().mensagem(), "mcp: o cliente da API é obrigatório");
  }
}

TEST(Registro, DescricaoEAnotacoes) {
  // Rows a to e cover GET, POST, PUT, PATCH and a destructive DELETE, all allowed by the full
  // mode.
  std::array<APIOperation, 5> cat{
      linha("a", "GET", "kivo.a"), linha("b", "POST", "kivo.b", true, false, false, "Longa.\n\nMais."),
      linha("c", "PUT", "kivo.c"), linha("d", "PATCH", "kivo.d"), linha("e", "DELETE", "kivo.e", true, true)};
  auto s = novo(cat, true, true);
  ASSERT_TRUE(s.ok());
  auto tools = s->listar();
  ASSERT_EQ(tools.size(), 5u);
  // The description is built from the summary, then the long description if there is one, then
  // "METHOD path — escopo `scope`". The parts are joined by blank lines.
  EXPECT_EQ(tools[0].Description, "Resumo.\n\nGET /x/{id} — escopo `x:read`.");
  EXPECT_EQ(tools[1].Description, "Resumo.\n\nLonga.\n\nMais.\n\nPOST /x/{id} — escopo `x:read`.");
  // Expected hints per row: GET is read-only and idempotent, PUT and DELETE are idempotent, POST
  // and PATCH are neither. Only the row's destructive flag sets DestructiveHint, and OpenWorldHint
  // is set on every tool.
  struct Anot {
    bool ro, de, id;
  } esperadas[] = {{true, false, true}, {false, false, false}, {false, false, true}, {false, false, false},
                   {false, true, true}};
  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].Annotations->ReadOnlyHint, esperadas[i].ro) << i;
    EXPECT_EQ(tools[i].Annotations->DestructiveHint, esperadas[i].de) << i;
    EXPECT_EQ(tools[i].Annotations->IdempotentHint, esperadas[i].id) << i;
    EXPECT_TRUE(tools[i].Annotations->OpenWorldHint) << i;
  }
}

TEST(Registro, DescritorDeProjetosGet) {
  auto s = novo(kivo::Operacoes());
  ASSERT_TRUE(s.ok());
  for (const auto& t : s->listar()) {
    if (t.Name != "kivo_projects_get") continue;
    // The encoding is compared byte for byte. The title repeats the summary, the tool's own input
    // schema is spliced in unchanged, and the four annotations come in a fixed order.
    std::string enc = mcp::codificarTools({t});
    EXPECT_EQ(enc,
              "{\"tools\":[{\"name\":\"kivo_projects_get\",\"title\":\"Detalha um projeto.\",\"description\":"
              "\"Detalha um projeto.\\n\\nGET /projects/{projectId} — escopo `project:read`.\",\"inputSchema\":" +
                  std::string(t.InputSchema) +
                  ",\"annotations\":{\"readOnlyHint\":true,\"destructiveHint\":false,\"idempotentHint\":true,"
                  "\"openWorldHint\":true}}]}");
    return;
  }
  // Reached only when the loop finds no tool with that name.
  FAIL() << "kivo_projects_get não está no registro";
}

}  // namespace
