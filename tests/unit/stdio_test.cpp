// The stdio transport over the core, in process: lines go in through a pipe to
// Atender and the bytes that come out are compared.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "comum/casos_do_laco.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "mcp/servidor.h"
#include "transporte/stdio.h"

namespace {

std::shared_ptr<const kivo::Client> clienteQualquer() {
  auto c = kivo::Client::New("http://127.0.0.1:9/api/v1", kivo::StaticToken("t"), "org", {}, nullptr,
                             "kivo-mcp");
  EXPECT_TRUE(c.ok()) << c.erro().mensagem();
  return c.ok() ? *c : nullptr;
}

std::unique_ptr<mcp::Servidor> servidor(bool mutacao = false, bool destrutiva = false) {
  mcp::Config cfg{clienteQualquer(), "org", mutacao, destrutiva, "2026-12-17+abcdef0"};
  auto s = mcp::Servidor::Novo(cfg);
  EXPECT_TRUE(s.ok()) << s.erro().mensagem();
  return s.ok() ? std::move(*s) : nullptr;
}

struct Saida {
  std::string texto;
  base::Erro erro;
};

// Feeds `entrada` to Atender through a pipe and collects what it writes.
Saida atender(const mcp::Servidor& s, const std::string& entrada, size_t chamadas = 1) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::thread escritor([&] {
    size_t feito = 0;
    while (feito < entrada.size()) {
      ssize_t n = write(in[1], entrada.data() + feito, entrada.size() - feito);
      if (n <= 0) break;
      feito += static_cast<size_t>(n);
    }
    close(in[1]);
  });
  std::string lido;
  std::thread leitor([&] {
    std::array<char, 65536> buf;
    ssize_t n;
    while ((n = read(out[0], buf.data(), buf.size())) > 0) lido.append(buf.data(), static_cast<size_t>(n));
  });
  base::Erro e = transporte::Atender(s, base::Contexto::fundo(), in[0], out[1], {chamadas, -1});
  close(out[1]);
  escritor.join();
  leitor.join();
  close(in[0]);
  close(out[0]);
  return {lido, e};
}

const std::string kInit = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","clientInfo":{"name":"t","version":"1"}}})";

TEST(Laco, CasosDeUmaLinha) {
  for (const auto& c : teste::kCasosDeUmaLinha) {
    auto s = servidor();
    ASSERT_TRUE(s);
    Saida r = atender(*s, c.entrada + "\n");
    EXPECT_FALSE(r.erro) << r.erro.mensagem();
    EXPECT_EQ(r.texto, c.saida.empty() ? "" : c.saida + "\n") << "entrada: " << c.entrada;
  }
}

TEST(Laco, HandshakeSomenteLeitura) {
  auto s = servidor();
  ASSERT_TRUE(s);
  Saida r = atender(*s, kInit + "\n");
  EXPECT_EQ(r.texto,
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"kivo-mcp","version":"2026-12-17+abcdef0"},"instructions":"Ferramentas da plataforma Kivo, geradas do contrato oficial da API (67 disponíveis, modo: somente leitura).\n\nToda chamada usa a MESMA API e a MESMA autorização do console: não há caminho privilegiado para agentes.\n\nO escopo de organização é fixo neste servidor e não é argumento de ferramenta nenhuma — um agente não troca de tenant."}})"
            "\n");
}

TEST(Laco, ModoNasInstrucoes) {
  struct Caso {
    bool mutacao, destrutiva;
    std::string trecho;
  } casos[] = {
      {false, false, "(67 disponíveis, modo: somente leitura)"},
      {true, false, "(111 disponíveis, modo: leitura e escrita)"},
      {true, true, "(118 disponíveis, modo: leitura, escrita e operações destrutivas)"},
  };
  for (const auto& c : casos) {
    auto s = servidor(c.mutacao, c.destrutiva);
    ASSERT_TRUE(s);
    Saida r = atender(*s, kInit + "\n");
    EXPECT_NE(r.texto.find(c.trecho), std::string::npos) << r.texto;
  }
}

TEST(Laco, PortaoDeInicializacao) {
  const std::string lista = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const std::string recusa =
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"chame `initialize` primeiro"}})";
  {
    // params that do not decode leave the gate closed
    auto s = servidor();
    Saida r = atender(*s, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":3}})"
                              "\n" + lista + "\n");
    EXPECT_NE(r.texto.find("parâmetros ilegíveis"), std::string::npos);
    EXPECT_NE(r.texto.find(recusa), std::string::npos);
  }
  {
    // an initialize sent as a notification still opens it; initialized does not
    auto s = servidor();
    Saida r = atender(*s, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          "\n" + lista + "\n" R"({"jsonrpc":"2.0","method":"initialize"})" "\n" + lista + "\n");
    auto primeira = r.texto.substr(0, r.texto.find('\n'));
    EXPECT_EQ(primeira, recusa);
    EXPECT_NE(r.texto.find(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":")"), std::string::npos);
  }
  {
    // a null params is decoded and accepted
    auto s = servidor();
    Saida r = atender(*s, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":null})" "\n" + lista + "\n");
    EXPECT_NE(r.texto.find(R"("result":{"tools":[)"), std::string::npos);
  }
}

TEST(Laco, FimDeLinhaEUltimaLinhaSemQuebra) {
  auto s = servidor();
  Saida r = atender(*s, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"
                        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");
  EXPECT_EQ(r.texto, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  EXPECT_FALSE(r.erro);
}

TEST(Laco, FimDaEntradaDepoisDeLinhaMalformada) {
  auto s = servidor();
  Saida r = atender(*s, "{oops");
  EXPECT_FALSE(r.erro);
  EXPECT_EQ(r.texto, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"mensagem ilegível"}})" "\n");
}

TEST(Laco, LimiteDeOitoMiB) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  {
    // a line that fills the buffer exactly with its line feed is handled
    const std::string cabeca = R"({"jsonrpc":"2.0","id":1,"method":"ping","x":")";
    std::string linha = cabeca + std::string((8u << 20) - 1 - cabeca.size() - 2, 'a') + "\"}";
    ASSERT_EQ(linha.size() + 1, 8u << 20);
    auto s = servidor();
    Saida r = atender(*s, linha + "\n");
    EXPECT_FALSE(r.erro) << r.erro.mensagem();
    EXPECT_EQ(r.texto, R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
  }
  {
    // a line of 8 MiB ends the loop with an error, writing nothing for it
    std::string linha = ping + std::string((8u << 20) - ping.size(), ' ');
    auto s = servidor();
    Saida r = atender(*s, ping + "\n" + linha + "\n" + ping + "\n");
    EXPECT_TRUE(r.erro);
    EXPECT_EQ(r.texto, R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
  }
}

TEST(Laco, SaidaFechadaTerminaComAMensagem) {
  auto s = servidor();
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);  // nobody reads: writes fail with EPIPE (SIGPIPE ignored here)
  signal(SIGPIPE, SIG_IGN);
  std::string entrada = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  ASSERT_EQ(write(in[1], entrada.data(), entrada.size()), static_cast<ssize_t>(entrada.size()));
  close(in[1]);
  base::Erro e = transporte::Atender(*s, base::Contexto::fundo(), in[0], out[1]);
  close(in[0]);
  close(out[1]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.mensagem().rfind("mcp: resposta não pôde ser escrita: ", 0), 0u) << e.mensagem();
}

// Many calls at once over an API that refuses at once, with pings and
// cancels among them: every line that comes out is one whole answer, each id
// is answered at most once, every ping and every call not cancelled is
// answered, and the input's end waits for the calls in flight.
TEST(Laco, ChamadasAoMesmoTempoRespondemCadaUmaUmaVez) {
  auto s = servidor();
  std::string entrada = kInit + "\n";
  std::set<int> devidas{1}, talvez;
  for (int i = 2; i <= 60; ++i) {
    entrada += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
               R"(,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})" "\n";
    devidas.insert(i);
    if (i % 6 == 0) {
      entrada += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
                 std::to_string(i - 1) + "}}\n";
      entrada += R"({"jsonrpc":"2.0","id":)" + std::to_string(1000 + i) + R"(,"method":"ping"})" "\n";
      devidas.insert(1000 + i);
      talvez.insert(i - 1);
    }
  }
  for (int i : talvez) devidas.erase(i);
  Saida r = atender(*s, entrada, 4);
  EXPECT_FALSE(r.erro) << r.erro.mensagem();
  std::multiset<int> vistas;
  size_t ini = 0;
  while (ini < r.texto.size()) {
    size_t fim = r.texto.find('\n', ini);
    ASSERT_NE(fim, std::string::npos) << "linha sem fim";
    std::string linha = r.texto.substr(ini, fim - ini);
    ini = fim + 1;
    auto doc = json::analisar(linha);
    ASSERT_TRUE(doc.ok()) << linha;
    auto id = json::Objeto::de(doc->raiz())->ultimo("id");
    ASSERT_TRUE(id) << linha;
    vistas.insert(std::atoi(std::string(id->bruto()).c_str()));
  }
  for (int id : devidas) EXPECT_EQ(vistas.count(id), 1u) << id;
  for (int id : talvez) EXPECT_LE(vistas.count(id), 1u) << id;
  EXPECT_EQ(vistas.size() - [&] {
    size_t n = 0;
    for (int id : talvez) n += vistas.count(id);
    return n;
  }(), devidas.size());
}

// With a wake-up descriptor, a cancellation ends the loop without error: while
// it waits on an input that stays open, at once; with lines already waiting,
// before it takes the next one.
TEST(Laco, DespertadorEncerraOLaco) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  {
    auto s = servidor();
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    int despertador = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(despertador, 0);
    ASSERT_EQ(write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
    base::Contexto ctx = base::Contexto::fundo().comCancelamento();
    std::chrono::steady_clock::time_point acordou;
    std::thread sinal([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      acordou = std::chrono::steady_clock::now();
      ctx.cancelar();
      uint64_t um = 1;
      EXPECT_EQ(write(despertador, &um, sizeof um), 8);
    });
    base::Erro e = transporte::Atender(*s, ctx, in[0], out[1], {1, despertador});
    auto levou = std::chrono::steady_clock::now() - acordou;
    sinal.join();
    EXPECT_FALSE(e) << e.mensagem();
    EXPECT_LT(levou, std::chrono::milliseconds(50));
    close(out[1]);
    std::array<char, 256> buf;
    ssize_t n = read(out[0], buf.data(), buf.size());
    EXPECT_EQ(std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0), R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
    for (int fd : {in[0], in[1], out[0], despertador}) close(fd);
  }
  {
    // Cancelled before anything was taken: nothing is answered.
    auto s = servidor();
    base::Contexto ctx = base::Contexto::fundo().comCancelamento();
    ctx.cancelar();
    int despertador = eventfd(1, EFD_CLOEXEC);
    ASSERT_GE(despertador, 0);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], (ping + ping).data(), 2 * ping.size()), static_cast<ssize_t>(2 * ping.size()));
    base::Erro e = transporte::Atender(*s, ctx, in[0], out[1], {1, despertador});
    EXPECT_FALSE(e);
    close(out[1]);
    std::array<char, 256> buf;
    EXPECT_EQ(read(out[0], buf.data(), buf.size()), 0);
    for (int fd : {in[0], in[1], out[0], despertador}) close(fd);
  }
  {
    // Without a wake-up descriptor the context is not the loop's business:
    // a cancelled one still gets every line answered.
    auto s = servidor();
    base::Contexto ctx = base::Contexto::fundo().comCancelamento();
    ctx.cancelar();
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
    close(in[1]);
    base::Erro e = transporte::Atender(*s, ctx, in[0], out[1]);
    EXPECT_FALSE(e);
    close(out[1]);
    std::array<char, 256> buf;
    ssize_t n = read(out[0], buf.data(), buf.size());
    EXPECT_EQ(std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0), R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
    close(in[0]);
    close(out[0]);
  }
}

}  // namespace

namespace {

// A destructive call from a host that can show a form: the worker writes the
// question while the loop reads on; the answer (a refusal) or, should it come
// before the question was asked, the end of input ends the call unconfirmed.
// Run under ThreadSanitizer with the rest of the unit tests.
TEST(Laco, PerguntaAoHostEnquantoOLacoLe) {
  auto s = servidor(true, true);
  ASSERT_TRUE(s);
  const std::string entrada =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{}},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kivo_projects_delete","arguments":{"projectId":"prj-loja"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":"kivo-mcp/pergunta/1","result":{"action":"decline"}})"
      "\n";
  Saida r = atender(*s, entrada, 4);
  EXPECT_FALSE(r.erro) << r.erro.mensagem();
  // Asked only when the worker got there before the input ended.
  if (r.texto.find("elicitation/create") != std::string::npos) {
    EXPECT_NE(r.texto.find(R"({"jsonrpc":"2.0","id":"kivo-mcp/pergunta/1","method":"elicitation/create","params":{"message":"Apagar o projeto prj-loja da organização org? Não tem volta.")"),
              std::string::npos)
        << r.texto;
  }
  EXPECT_NE(r.texto.find(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"A pessoa não confirmou)"),
            std::string::npos)
      << r.texto;
}

}  // namespace
