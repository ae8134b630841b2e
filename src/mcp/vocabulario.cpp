/*
 * Reduces the words of free text, in Portuguese or English, to comparable roots and senses.
 * radical strips at most one plural ending and then at most one derivation or conjugation ending.
 * vazia tests membership in a stop-word list, sentido maps a root to the sense its synonym group
 * shares, and expressao replaces a run of roots with one word. The lookup tables are built once,
 * on first use, from the constant lists, with synonym and phrase words passed through radical.
 * Lookups in sentido and expressao must therefore be given roots, while vazia compares the word as
 * given.
 */
#include "mcp/vocabulario.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mcp {

namespace {

bool terminaEm(std::string_view p, std::string_view fim) {
  return p.size() >= fim.size() && p.substr(p.size() - fim.size()) == fim;
}

// Plural to singular: the first ending that fits, replaced.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPlurais{{
    {"oes", "ao"}, {"aes", "ao"}, {"ais", "al"}, {"eis", "el"}, {"ois", "ol"}, {"ies", "y"}, {"gens", "gem"},
}};

// Endings of derivation and conjugation, longest first; one is taken off.
constexpr std::array<std::string_view, 29> kSufixos{
    "amento", "imento", "idade", "mento", "ation", "acao", "ando", "endo", "indo", "ment",
    "ado",    "ido",    "ada",   "ida",   "ing",   "ity",  "cao",  "ao",   "ar",   "er",
    "ir",     "ed",     "al",    "el",    "ei",    "ou",   "a",    "e",    "o",
};

// Words of this length or shorter are kept whole. A plural ending must leave at least 2 characters
// before its replacement, and a suffix must leave at least 3.
constexpr size_t kMenorRaiz = 3;

// Words whose ending looks like a suffix but is not one, kept whole
// ("geral" is no form of "gerar").
constexpr std::array<std::string_view, 3> kInteiras{"geral", "total", "general"};

// Split on single spaces into a set, once. vazia compares whole words without reducing them, so
// entries must be in the form the caller passes.
constexpr std::string_view kVazias =
    // Portuguese
    "a o e as os um uma uns umas de do da dos das em no na nos nas num numa para pra por pelo pela pelos pelas "
    "com que se ao aos ou eu meu minha meus minhas seu sua seus suas nosso nossa este esta esse essa isso isto "
    "aquele aquela me lhe ele ela qual como quero queria preciso favor tem tenho ha ja cada quanto quanta "
    "mais muito sobre entre "
    // English
    "an the of to for in on at by with from into onto and or my our your me i we you it its this that these "
    "those is are be been was were do does did can could should would please how what who where when there "
    "any some s via per as use using across want need "
    // Everywhere
    "kivo";

// Groups of words that mean the same thing in this field, by sense. Each word
// is reduced to its root when the table is read, so the table may hold any
// form; a root belongs to one group only.
constexpr std::array<Sinonimos, 62> kSinonimos{{
    {"apagar",
     "apagar apague apaga apagado excluir exclua exclui exclusao remover remova remove removal remocao delete "
     "deletar deleted destruir destroy erase eliminar tirar tire retirar revogar revogue revoga revoke "
     "revocation descartar discard desassociar desassocia detach unlink desvincular desligar desliga desconectar "
     "disconnect unbind drop"},
    {"criar",
     "criar crie cria criado criacao create created creation fazer faca make novo nova new adicionar adicione adiciona add "
     "incluir inclua inclui include cadastrar cadastre register convidar convide convite invite gerar gere "
     "generate emitir emita emite issue provisionar provision"},
    {"definir", "definir defina define set setar declarar declara declare put atribuir assign escolher escolhe choose"},
    {"alterar",
     "alterar altere altera alteracao mudar mude muda mudanca change update atualizar atualize atualiza "
     "atualizacao editar edite edit modificar modify trocar troque troca switch substituir substitua substitui "
     "replace ajustar ajuste adjust patch aumentar aumente increase diminuir diminua decrease reduzir reduza "
     "reduce"},
    {"ver",
     "ver veja see view mostrar mostre mostra show exibir exiba display detalhar detalhe detalha detalhes detail "
     "details get obter fetch consultar consulte consulta inspect inspecionar descrever describe ler leia le read "
     "info informacao information"},
    {"listar", "listar liste lista listagem list listing todos todas all quais which enumerar enumerate historico history"},
    {"estado", "estado status situacao state andamento progress progresso acompanhar track follow watch"},
    {"resumo", "resumo resumir resume overview summary sumario geral general overall painel dashboard saude health"},
    {"deploy",
     "deploy deployment implantacao implantar implante implanta publicar publique publica publicacao publish "
     "publication lancar lance subir suba ship rollout"},
    {"rollback", "rollback reverter reverta revert desfazer desfaca undo voltar volte volta retornar restaurar restore"},
    {"versao", "versao version release"},
    {"build", "build compilacao compilar compile construir construa construcao"},
    {"execucao", "execucao executar runtime run running rodar rodando execution"},
    {"variavel", "variavel variable var env"},
    {"segredo", "segredo secret"},
    {"ambiente",
     "ambiente environment staging homologacao producao production desenvolvimento development dev prod stage"},
    {"projeto", "projeto project"},
    {"servico", "servico service app aplicativo"},
    {"organizacao", "organizacao organization org conta account empresa company"},
    {"usuario", "usuario user pessoa person"},
    {"membro", "membro member colega colleague teammate"},
    {"dominio", "dominio domain hostname host subdominio subdomain"},
    {"endereco", "endereco address url"},
    {"rota", "rota route roteamento routing"},
    {"chave", "chave key token"},
    {"politica", "politica policy regra rule cors autenticacao authentication auth jwt"},
    {"limite", "limite limit limiting quota cota"},
    {"acesso", "acesso access permissao permission"},
    {"papel", "papel role admin administrador"},
    {"conceder", "conceder conceda grant dar permitir allow"},
    {"reenviar", "reenviar reenvie reenvia resend reenvio"},
    {"senha", "senha password"},
    {"aviso", "aviso notificacao notification notificar notify email mail"},
    {"alerta", "alerta alert alarme alarm incidente incident"},
    {"auditoria", "auditoria audit atividade activity"},
    {"consumo",
     "consumo usage uso consumption custo cost gasto gastos gastar gastou spend spent billing fatura invoice cobranca"},
    {"metrica", "metrica metric observabilidade observability monitoramento monitoring telemetria telemetry"},
    {"requisicao", "requisicao request trafego traffic"},
    {"latencia", "latencia latency"},
    {"erro", "erro error falha failure falhou failed"},
    {"memoria", "memoria memory ram"},
    {"recurso", "recurso resource feature capacidade capability"},
    {"escala", "escala escalar scale scaling instancia instance replica autoescala autoscale autoscaling"},
    {"imagem", "imagem image container conteiner docker"},
    {"vulnerabilidade", "vulnerabilidade vulnerability achado finding cve"},
    {"varredura", "varredura scan escanear analise analysis"},
    {"seguranca", "seguranca security"},
    {"operacao", "operacao operation tarefa task job assincrona asynchronous async"},
    {"cancelar", "cancelar cancele cancela cancel abortar abort interromper interrupt parar stop"},
    {"evento", "evento event"},
    {"preview", "preview previa simular simula simulate"},
    {"aplicacao", "aplicacao application"},
    {"provedor", "provedor provider fornecedor"},
    {"disponivel", "disponivel available livre free disponibilidade availability"},
    {"verificar",
     "verificar verifique verifica verificacao verify verification checar cheque check conferir confira confere"},
    {"validar", "validar valide valida validacao validate validation"},
    {"rotulo", "rotulo label"},
    {"canonico", "canonico canonical principal main primary"},
    {"sugerir", "sugerir sugira sugere sugestao suggest suggestion recomendar recommend"},
    {"fonte", "fonte source repositorio repository repo git github gitlab bitbucket codigo code branch commit"},
    {"autorizar", "autorizar autorize autoriza autorizacao authorize authorization oauth"},
    {"ligar", "ligar ligue liga conectar conecte connect associar associe associa attach vincular link bind"},
}};

// Expressions read as one word, and the word that stands for each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kExpressoes{{
    {"variavel de ambiente", "variavel"},
    {"variaveis de ambiente", "variavel"},
    {"environment variable", "variavel"},
    {"env var", "variavel"},
    {"env variable", "variavel"},
    {"visao geral", "resumo"},
    {"linha do tempo", "timeline"},
    {"roll back", "rollback"},
    {"quem fez", "auditoria"},
    {"quem alterou", "auditoria"},
    {"who changed", "auditoria"},
    {"audit log", "auditoria"},
}};

// `vazias` holds views into kVazias, which has static storage. `sentidos` maps a root to its
// group's sense. `expressoes` pairs each phrase's roots with its replacement.
struct Tabelas {
  std::unordered_set<std::string_view> vazias;
  std::unordered_map<std::string, std::string_view> sentidos;
  std::vector<std::pair<std::vector<std::string>, std::string>> expressoes;
};

// Splits only on ' '. Runs of spaces yield no empty words, and other whitespace stays inside
// words.
template <class F>
void cadaPalavra(std::string_view texto, F f) {
  size_t i = 0;
  while (i < texto.size()) {
    while (i < texto.size() && texto[i] == ' ') ++i;
    size_t ini = i;
    while (i < texto.size() && texto[i] != ' ') ++i;
    if (i > ini) f(texto.substr(ini, i - ini));
  }
}

const Tabelas& tabelas() {
  // A function-local static, so the tables are built once, even when first reached from several
  // threads.
  static const Tabelas t = [] {
    Tabelas r;
    cadaPalavra(kVazias, [&](std::string_view p) { r.vazias.insert(p); });
    for (const auto& s : kSinonimos) {
      // emplace keeps the first entry, so if two groups ever produced the same root, the earlier
      // group would win.
      cadaPalavra(s.palavras, [&](std::string_view p) { r.sentidos.emplace(radical(p), s.sentido); });
    }
    for (const auto& [frase, palavra] : kExpressoes) {
      std::vector<std::string> raizes;
      // Phrase words are reduced too: "variavel de ambiente" and "variaveis de ambiente" both
      // become {"variav", "de", "ambient"}.
      cadaPalavra(frase, [&](std::string_view p) { raizes.push_back(radical(p)); });
      r.expressoes.emplace_back(std::move(raizes), std::string(palavra));
    }
    // Longest first, so the longer of two expressions with the same start wins.
    std::stable_sort(r.expressoes.begin(), r.expressoes.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return r;
  }();
  return t;
}

}  // namespace

// Example: "variaveis" takes "eis"→"el" to give "variavel", plural, then "el" gives "variav".
// "deployments" drops its "s", then "ment", giving "deploy".
std::string radical(std::string_view palavra, bool* eraPlural) {
  std::string p(palavra);
  if (eraPlural != nullptr) *eraPlural = false;
  // Short words and the listed whole words come back unchanged, with eraPlural false.
  if (p.size() <= kMenorRaiz || std::find(kInteiras.begin(), kInteiras.end(), p) != kInteiras.end()) return p;
  bool plural = false;
  for (auto [fim, troca] : kPlurais) {
    if (terminaEm(p, fim) && p.size() - fim.size() >= kMenorRaiz - 1) {
      p.resize(p.size() - fim.size());
      p += troca;
      plural = true;
      break;
    }
  }
  // A final "s" after anything but "s" or "u" ("access", "status" keep theirs).
  if (!plural && p.back() == 's' && std::string_view("su").find(p[p.size() - 2]) == std::string_view::npos) {
    p.pop_back();
    plural = true;
  }
  // eraPlural reports the plural step alone, not whether a suffix came off.
  if (eraPlural != nullptr) *eraPlural = plural;
  // The first suffix that fits in longest-first order is removed, and no more. For example,
  // "projetos" loses its "s" and then "o", giving "projet".
  for (auto fim : kSufixos) {
    if (terminaEm(p, fim) && p.size() - fim.size() >= kMenorRaiz) {
      p.resize(p.size() - fim.size());
      break;
    }
  }
  return p;
}

bool vazia(std::string_view palavra) { return tabelas().vazias.count(palavra) > 0; }

// Unknown roots give an empty view. A std::string is built for each lookup because the map's keys
// are std::string.
std::string_view sentido(std::string_view raiz) {
  const auto& s = tabelas().sentidos;
  auto it = s.find(std::string(raiz));
  return it == s.end() ? std::string_view{} : it->second;
}

// Returns how many leading roots the longest phrase matching at the start covers, setting
// `palavra` to its replacement. Example: {"variav", "de", "ambient", "x"} gives 3 and "variavel".
// A result of 0 leaves `palavra` untouched.
size_t expressao(std::span<const std::string> raizes, std::string& palavra) {
  for (const auto& [frase, substituta] : tabelas().expressoes) {
    if (frase.size() <= raizes.size() && std::equal(frase.begin(), frase.end(), raizes.begin())) {
      palavra = substituta;
      return frase.size();
    }
  }
  return 0;
}

std::span<const std::string_view> sentidosDoMetodo(std::string_view metodo) {
  // Static arrays, so the returned spans stay valid. Methods are matched in upper case only, and
  // any other method gets an empty span.
  static constexpr std::string_view kGet[] = {"ver"}, kDelete[] = {"apagar"}, kPost[] = {"criar"},
                                    kPut[] = {"definir", "criar", "alterar"}, kPatch[] = {"alterar", "definir"};
  if (metodo == "GET") return kGet;
  if (metodo == "DELETE") return kDelete;
  if (metodo == "POST") return kPost;
  if (metodo == "PUT") return kPut;
  if (metodo == "PATCH") return kPatch;
  return {};
}

// The raw groups, in table order, with words in their written forms rather than as roots.
std::span<const Sinonimos> tabelaDeSinonimos() { return kSinonimos; }

}  // namespace mcp
