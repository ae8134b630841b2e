// kivo-mcp: the program's entry. Parses the command line, resolves the API
// address, the credential and the organization, builds the API client and the
// MCP server, and serves MCP on standard input and output until the input ends.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/arquivo.h"
#include "base/contexto.h"
#include "base/erro.h"
#include "base/resultado.h"
#include "base/url.h"
#include "cmd/chamadas.h"
#include "cmd/confirmacao.h"
#include "cmd/configuracao_da_cli.h"
#include "cmd/flags.h"
#include "cmd/modo_http.h"
#include "cmd/sessao_da_cli.h"
#include "cmd/acompanhamento.h"
#include "cmd/superficie.h"
#include "kivo/cliente.h"
#include "kivo/credencial.h"
#include "kivo/curl_dinamica.h"
#include "kivo/processo.h"
#include "mcp/servidor.h"
#include "transporte/autorizacao.h"
#include "transporte/http.h"
#include "transporte/metricas.h"
#include "transporte/portador.h"
#include "transporte/segredo_do_cliente.h"
#include "transporte/stdio.h"
#include "versao.h"  // generated at build time

namespace cmd {
namespace {

// A credential: the token source the client asks before every call, and what
// the banner says about it.
struct Credencial {
  kivo::TokenSource fonte;
  std::string descricao;
};

const char kSemOrganizacao[] =
    "nenhuma organização em escopo.\n"
    "Rode `kivo orgs use <id>` para escolher a sua, ou passe --org.\n"
    "Sem escopo de tenant toda ferramenta dependeria de o servidor adivinhar qual.";

base::Resultado<Credencial> credencial() {
  std::string token = variavelKivo("KIVO_TOKEN");
  if (token.empty()) {
    // The login session the command-line tool stored, read (and renewed)
    // before every call.
    auto sessao = credencialDeSessao();
    if (!sessao) return sessao.erro();
    return Credencial{std::move(sessao->fonte), std::move(sessao->descricao)};
  }
  std::string descricao = kivo::EhCredencialDeAplicacao(token)
                              ? "credencial de aplicação em KIVO_TOKEN (não renova)"
                              : "variável KIVO_TOKEN";
  return Credencial{kivo::StaticToken(std::move(token)), std::move(descricao)};
}

// The signals whose default effect ends the process stay blocked in every
// thread; one watcher takes them with sigwait. SIGINT, SIGTERM and SIGHUP (the
// terminal or the host going away) end the serving: the first one cancels the
// calls' context, kills the group of any command running (a keychain that
// hangs), and wakes the loop through an eventfd it polls beside its input;
// the calls in flight fail as cancelled and are answered (within
// transporte::kPrazoDeSaida, or the write fails), the loop reads nothing
// more and the process exits with 0. Later ones find the process on
// its way out and are ignored, so the host always sees that 0. Before serving
// they, and the others at any time, have their usual effect (the process
// ends by that very signal), once the running commands' groups are killed:
// no child outlives the process.
class Sinais {
 public:
  enum class Fase { Arranque, Servindo, Saindo, Fim };

  // Must run before any other thread exists, so that all of them inherit the
  // blocked mask.
  static void armar() {
    estado();  // made before the watcher can ask for it
    sigset_t s = conjunto();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    std::thread(vigiar).detach();
  }

  // From here a signal stops the loop; gives the descriptor that wakes it.
  static base::Resultado<int> servir(const base::Contexto& ctx) {
    Estado& e = estado();
    std::lock_guard trava(e.mu);
    if (e.despertador.fd() < 0) {
      e.despertador = base::Descritor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (e.despertador.fd() < 0) return base::Erro::novo(std::string("eventfd: ") + base::textoDoSistema(errno));
    }
    e.ctx.emplace(ctx);
    e.fase = Fase::Servindo;
    return e.despertador.fd();
  }

  // Gives the signals back their default effect, unless one of them already
  // ended the loop.
  static void encerrar() {
    Estado& e = estado();
    std::lock_guard trava(e.mu);
    e.fase = e.fase == Fase::Saindo ? Fase::Saindo : Fase::Fim;
  }

 private:
  struct Estado {
    std::mutex mu;  // guards the three below
    Fase fase = Fase::Arranque;
    std::optional<base::Contexto> ctx;
    base::Descritor despertador;  // lives as long as the process
  };
  // Never destroyed: the watcher may still look at it while the process exits.
  static Estado& estado() {
    static Estado* e = new Estado;
    return *e;
  }

  // The ones that end the serving.
  static bool deEncerrar(int sinal) { return sinal == SIGINT || sinal == SIGTERM || sinal == SIGHUP; }

  // Every signal sent from outside whose default effect ends the process
  // (SIGKILL and SIGSTOP cannot be caught; the faults a thread causes itself
  // are no one's to wait for).
  static sigset_t conjunto() {
    sigset_t s;
    sigemptyset(&s);
    for (int sinal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                      SIGPWR, SIGSTKFLT}) {
      sigaddset(&s, sinal);
    }
    return s;
  }

  static void acordar(int fd) {
    uint64_t um = 1;
    // A full counter (EAGAIN) already wakes the loop; nothing else can fail
    // on an eventfd this process owns.
    while (::write(fd, &um, sizeof um) < 0 && errno == EINTR) {
    }
  }

  static void vigiar() {
    sigset_t s = conjunto();
    Estado& e = estado();
    for (;;) {
      int sinal = 0;
      if (sigwait(&s, &sinal) != 0) continue;
      std::lock_guard trava(e.mu);
      if (deEncerrar(sinal) && e.fase == Fase::Servindo) {
        e.ctx->cancelar();
        // A command that hangs would hold its call well past the host's
        // patience: killed now, it fails at once and the call ends cancelled.
        kivo::encerrarComandos();
        acordar(e.despertador.fd());
        e.fase = Fase::Saindo;
        continue;
      }
      if (deEncerrar(sinal) && e.fase == Fase::Saindo) continue;
      // The default effect: end the process by this very signal, and with
      // it any command still running (a hanging keychain, say).
      kivo::encerrarComandos();
      signal(sinal, SIG_DFL);
      sigset_t um;
      sigemptyset(&um);
      sigaddset(&um, sinal);
      pthread_sigmask(SIG_UNBLOCK, &um, nullptr);
      raise(sinal);
    }
  }
};

// What the command line and the configuration choose, in either transport:
// the organization, the surface and how many calls at once.
struct Escolhas {
  Organizacao org;
  Superficie superficie;
  size_t chamadas = 0;
  mcp::PoliticaDeConfirmacao confirmacao;
  bool acompanhar = false;
};

base::Resultado<Escolhas> escolher(const Flags& flags, const configuracaoDaCLI& arquivo, size_t chamadasPadrao) {
  Escolhas e;
  e.org = organizacaoEmEscopo(flags.org, arquivo);
  if (e.org.id.empty()) return base::Erro::novo(kSemOrganizacao);
  if (base::Erro erro = verificarOrganizacao(e.org)) return erro;
  if (flags.permitirDestrutiva && !flags.permitirMutacao) {
    return base::Erro::novo("--permitir-destrutiva exige --permitir-mutacao");
  }
  auto superficie = superficieEscolhida(flags);
  if (!superficie) return superficie.erro();
  e.superficie = std::move(*superficie);
  auto chamadas = chamadasEscolhidas(flags, chamadasPadrao);
  if (!chamadas) return chamadas.erro();
  e.chamadas = *chamadas;
  auto confirmacao = confirmacaoEscolhida(flags);
  if (!confirmacao) return confirmacao.erro();
  e.confirmacao = *confirmacao;
  auto acompanhar = acompanharEscolhido(flags);
  if (!acompanhar) return acompanhar.erro();
  e.acompanhar = *acompanhar;
  return e;
}

// The core over `cliente` as the flags and choices ask.
base::Resultado<std::unique_ptr<mcp::Servidor>> servidorMCP(const Flags& flags, const Escolhas& e,
                                                             std::shared_ptr<const kivo::Client> cliente) {
  mcp::Config cfg;
  cfg.Cliente = std::move(cliente);
  cfg.Organizacao = e.org.id;
  cfg.PermitirMutacao = flags.permitirMutacao;
  cfg.PermitirDestrutiva = flags.permitirDestrutiva;
  cfg.Versao = KIVO_VERSAO;
  cfg.Ferramentas = e.superficie.selecao;
  cfg.SuperficieCompacta = e.superficie.compacta;
  cfg.RespostaCompacta = e.superficie.respostaCompacta;
  cfg.Confirmacao = e.confirmacao;
  cfg.Acompanhar = e.acompanhar;
  if (std::string arquivo = variavelKivo("KIVO_CHAVE_DE_ESTADO_ARQUIVO"); !arquivo.empty()) {
    auto chave = mcp::ChaveDeEstado::deArquivo(arquivo);
    if (!chave) return chave.erro();
    cfg.ChaveDeEstado = chave->bytes();
  }
  return mcp::Servidor::Novo(std::move(cfg));
}

// The resource server of --emissor: this server as the exchange's
// confidential client (KIVO_CLIENTE_ID, and KIVO_CLIENTE_SEGREDO or the file
// KIVO_CLIENTE_SEGREDO_ARQUIVO names; never a flag, which any user of the
// machine could read), asking for tokens for the API at `api`.
base::Resultado<std::unique_ptr<transporte::Autorizacao>> autorizacaoOAuth(const ModoHTTP& modo,
                                                                           std::string_view api) {
  transporte::OpcoesOAuth o;
  o.emissor = modo.emissor;
  o.urlPublica = modo.urlPublica;
  o.recursoDaAPI = std::string(api);
  o.clienteId = variavelKivo("KIVO_CLIENTE_ID");
  if (o.clienteId.empty()) return base::Erro::novo("--emissor exige KIVO_CLIENTE_ID (o cliente da troca de token)");
  o.clienteSegredo = variavelKivo("KIVO_CLIENTE_SEGREDO");
  std::string arquivo = variavelKivo("KIVO_CLIENTE_SEGREDO_ARQUIVO");
  if (!o.clienteSegredo.empty() && !arquivo.empty()) {
    return base::Erro::novo("KIVO_CLIENTE_SEGREDO e KIVO_CLIENTE_SEGREDO_ARQUIVO: use só uma");
  }
  if (!arquivo.empty()) {
    auto lido = transporte::lerSegredoDoArquivo(arquivo);
    if (!lido) return base::Erro::comPrefixo("KIVO_CLIENTE_SEGREDO_ARQUIVO: ", lido.erro());
    if (!lido->aviso.empty()) std::fprintf(stderr, "aviso: %s\n", lido->aviso.c_str());
    o.clienteSegredo = std::move(lido->segredo);
  }
  if (o.clienteSegredo.empty()) {
    return base::Erro::novo("--emissor exige KIVO_CLIENTE_SEGREDO ou KIVO_CLIENTE_SEGREDO_ARQUIVO");
  }
  return transporte::Autorizacao::Nova(std::move(o), nullptr);
}

// Serves over HTTP: every request brings its caller's credential; the
// process's own (KIVO_TOKEN, the stored session) is never read.
base::Erro servirHTTP(const Flags& flags, const ModoHTTP& modo, const configuracaoDaCLI& arquivo,
                      const std::string& endereco) {
  auto escolhas = escolher(flags, arquivo, transporte::kEmVooPadrao);
  if (!escolhas) return escolhas.erro();
  const Organizacao& org = escolhas->org;
  const Superficie& superficie = escolhas->superficie;
  const size_t emVoo = escolhas->chamadas;

  // A call that somehow reached the API without its caller's credential
  // fails instead of going out with none.
  kivo::TokenSource semCredencial = [](const base::Contexto&) -> base::Resultado<std::string> {
    return base::Erro::novo("o pedido não trouxe credencial");
  };
  auto cliente = kivo::Client::New(kivo::NormalizarBase(endereco), std::move(semCredencial), org.id,
                                   std::chrono::nanoseconds{0}, nullptr, "kivo-mcp");
  if (!cliente) return cliente.erro();
  transporte::Metricas metricas;
  (*cliente)->observarStatus([&metricas](int status) { metricas.respostaDaAPI(status); });
  std::shared_ptr<const kivo::Client> base = *cliente;

  auto servidor = servidorMCP(flags, *escolhas, base);
  if (!servidor) return servidor.erro();

  transporte::OpcoesDeHTTP op;
  op.endereco = modo.endereco;
  op.origens = modo.origens;
  op.urlPublica = modo.urlPublica;
  op.emVoo = emVoo;
  op.metricas = &metricas;
  std::string quem = "credencial:   a de cada pedido (Authorization: Bearer, credencial de aplicação); "
                     "KIVO_TOKEN e a sessão guardada são ignorados\n";
  if (modo.emissor.empty()) {
    op.admitir = transporte::admitirCredencialDeAplicacao(base);
  } else {
    auto oauth = autorizacaoOAuth(modo, base->baseURL());
    if (!oauth) return oauth.erro();
    std::shared_ptr<const transporte::Autorizacao> a = std::move(*oauth);
    op.admitir = transporte::admitirPorOAuth(a, base);
    op.metadados = a->metadados();
    op.caminhoDosMetadados = a->caminhoDosMetadados();
    quem = "credencial:   o token de acesso de cada pedido (emissor " + base::semSenha(modo.emissor) +
           "), trocado por um token da plataforma; KIVO_TOKEN e a sessão guardada são ignorados\n";
  }
  const mcp::Registro& registro = (*servidor)->registro();
  op.aoEscutar = [&](const std::string& onde) {
    std::fputs(quem.c_str(), stderr);
    std::fprintf(stderr, "API:          %s\n", base::semSenha(endereco).c_str());
    std::fprintf(stderr, "organização:  %s (%s)\n", org.id.c_str(), org.descricao.c_str());
    std::string quarta = linhaDoBanner(superficie, registro.quantasTools(), registro.quantasNoModo());
    std::fputs(quarta.c_str(), stderr);
    std::fputs(linhaDaConfirmacao(escolhas->confirmacao).c_str(), stderr);
    std::fputs(linhaDoAcompanhamento(registro).c_str(), stderr);
    std::fprintf(stderr, "HTTP:         http://%s/mcp (até %zu pedidos ao mesmo tempo)\n", onde.c_str(), emVoo);
    std::fflush(stderr);
  };

  base::Contexto ctx = base::Contexto::fundo().comCancelamento();
  auto despertador = Sinais::servir(ctx);
  if (!despertador) return despertador.erro();
  op.despertador = *despertador;
  std::thread carga([] { static_cast<void>(kivo::curl()); });
  base::Erro erro = transporte::AtenderHTTP(**servidor, op);
  carga.join();
  Sinais::encerrar();
  return erro;
}

base::Erro executar(const Flags& flags) {
  configuracaoDaCLI arquivo = lerConfiguracaoDaCLI();
  std::string endereco = enderecoDaAPI(arquivo.BaseURL);

  auto http = modoHTTP(flags);
  if (!http) return http.erro();
  if (*http) return servirHTTP(flags, **http, arquivo, endereco);

  auto cred = credencial();
  if (!cred) return cred.erro();

  auto escolhas = escolher(flags, arquivo, transporte::kChamadasPadrao);
  if (!escolhas) return escolhas.erro();
  const Organizacao& org = escolhas->org;
  const Superficie& superficie = escolhas->superficie;
  const size_t chamadas = escolhas->chamadas;

  auto cliente = kivo::Client::New(kivo::NormalizarBase(endereco), cred->fonte, org.id,
                                   std::chrono::nanoseconds{0}, nullptr, "kivo-mcp");
  if (!cliente) return cliente.erro();
  auto servidor = servidorMCP(flags, *escolhas, std::move(*cliente));
  if (!servidor) return servidor.erro();

  std::fprintf(stderr, "credencial:   %s\n", cred->descricao.c_str());
  std::fprintf(stderr, "API:          %s\n", base::semSenha(endereco).c_str());
  std::fprintf(stderr, "organização:  %s (%s)\n", org.id.c_str(), org.descricao.c_str());
  const mcp::Registro& registro = (*servidor)->registro();
  std::string quarta = linhaDoBanner(superficie, registro.quantasTools(), registro.quantasNoModo());
  std::fputs(quarta.c_str(), stderr);
  std::fputs(linhaDaConfirmacao(escolhas->confirmacao).c_str(), stderr);
  std::fputs(linhaDoAcompanhamento(registro).c_str(), stderr);
  std::fflush(stderr);

  base::Contexto ctx = base::Contexto::fundo().comCancelamento();
  auto despertador = Sinais::servir(ctx);
  if (!despertador) return despertador.erro();
  // libcurl and the libraries it brings take several milliseconds to load:
  // loaded beside the first lines instead of inside the first call. Its
  // failure, if any, is the first call's to report.
  std::thread carga([] { static_cast<void>(kivo::curl()); });
  transporte::OpcoesDeStdio opcoes;
  opcoes.chamadas = chamadas;
  opcoes.despertador = *despertador;
  base::Erro erro = transporte::Atender(**servidor, ctx, STDIN_FILENO, STDOUT_FILENO, opcoes);
  carga.join();
  Sinais::encerrar();
  return erro;
}

// A message to standard error; when it cannot be written, nothing more can
// be said.
void escreverTudo(int fd, std::string_view s) { static_cast<void>(base::escreverTodos(fd, s)); }

// Points a closed standard descriptor at /dev/null. Done before anything else
// is opened, the open itself lands on the lowest free descriptor, which is
// this one; dup2 covers any other case.
bool apontarParaNulo(int fd, int modo) {
  int nulo = ::open("/dev/null", modo);
  if (nulo < 0) return false;
  if (nulo == fd) return true;
  bool feito = ::dup2(nulo, fd) == fd;
  ::close(nulo);
  return feito;
}

bool fechado(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// Standard input, output and error must be the host's before anything is
// opened: a descriptor left closed would go to the next file or socket the
// process opens, and a libcurl socket on descriptor 1 would receive the
// answers. A closed input reads as already ended, a closed error output is
// discarded, and with no output there is nowhere to answer: start-up fails.
base::Erro prepararDescritoresPadrao() {
  bool semEntrada = fechado(STDIN_FILENO);
  bool semErros = fechado(STDERR_FILENO);
  if (fechado(STDOUT_FILENO)) return base::Erro::novo("a saída padrão está fechada: não há por onde responder");
  if (semEntrada && !apontarParaNulo(STDIN_FILENO, O_RDONLY)) {
    return base::Erro::novo("a entrada padrão está fechada e /dev/null não pôde ser aberto no lugar dela");
  }
  if (semErros && !apontarParaNulo(STDERR_FILENO, O_WRONLY)) {
    return base::Erro::novo("a saída de erros está fechada e /dev/null não pôde ser aberto no lugar dela");
  }
  return {};
}

}  // namespace
}  // namespace cmd

int main(int argc, char** argv) {
  // A closed standard output must be a write error of the loop, not a silent
  // death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Blocks of 256 KiB and more come straight from the kernel and go back to
  // it when freed. Left to itself, glibc raises that threshold once the first
  // large block is freed, and the buffers of every later large answer then
  // stay resident in the heap for the life of the process. A refusal only
  // leaves that default in place.
  static_cast<void>(mallopt(M_MMAP_THRESHOLD, 256 << 10));

  std::vector<std::string_view> argumentos(argv + (argc > 0 ? 1 : 0), argv + argc);
  cmd::AnaliseDeFlags analise = cmd::analisarFlags(argumentos);
  switch (analise.desfecho) {
    case cmd::AnaliseDeFlags::Desfecho::Ajuda:
      cmd::escreverTudo(STDERR_FILENO, analise.mensagem);
      return 0;
    case cmd::AnaliseDeFlags::Desfecho::Erro:
      cmd::escreverTudo(STDERR_FILENO, analise.mensagem);
      return 2;
    case cmd::AnaliseDeFlags::Desfecho::Seguir:
      break;
  }
  if (analise.flags.version) {
    std::string linha = std::string("kivo-mcp ") + KIVO_VERSAO + " (" + KIVO_REVISAO + ")\n";
    if (std::fputs(linha.c_str(), stdout) == EOF || std::fflush(stdout) != 0) return 1;
    return 0;
  }

  if (base::Erro erro = cmd::prepararDescritoresPadrao()) {
    cmd::escreverTudo(STDERR_FILENO, "kivo-mcp: " + erro.mensagem() + "\n");  // lost when it is closed too
    return 1;
  }
  cmd::Sinais::armar();
  base::Erro erro = cmd::executar(analise.flags);
  if (erro) {
    cmd::escreverTudo(STDERR_FILENO, "kivo-mcp: " + erro.mensagem() + "\n");
    return 1;
  }
  return 0;
}
