#include "kivo/cliente.h"

#include <cctype>

#include "json/json.h"
#include "kivo/erros.h"

namespace kivo {

namespace {

constexpr std::chrono::nanoseconds kPrazoPadrao = std::chrono::seconds(30);
constexpr const char kHex[] = "0123456789ABCDEF";

bool alfanumerico(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

void porcento(std::string& r, unsigned char c) {
  r += '%';
  r += kHex[c >> 4];
  r += kHex[c & 15];
}

bool branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// ---- The base address, parsed the way the platform's other tools parse it.

struct URLBase {
  std::string esquema;  // lower case; empty when the address has none
  std::string resto;    // everything after "scheme:", without the fragment
};

base::Erro erroDeURL(std::string_view url, const std::string& motivo) {
  return base::Erro::novo("parse " + base::citar(semSenha(url)) + ": " + motivo);
}

// Checks the %-escapes (and, for a host, the characters) of one part.
// Gives the complaint, or "" when the part is fine.
std::string verificarEscapes(std::string_view s, bool host) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2])) {
        return "invalid URL escape " + base::citar(s.substr(i, 3));
      }
      // In a host only escaped UTF-8 (or "%25") may appear.
      if (host && std::isdigit(static_cast<unsigned char>(s[i + 1])) && s[i + 1] < '8' &&
          s.substr(i, 3) != "%25") {
        return "invalid URL escape " + base::citar(s.substr(i, 3));
      }
      i += 3;
      continue;
    }
    if (host && c < 0x80 && !alfanumerico(c) && std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) ==
                                                     std::string_view::npos) {
      return "invalid character " + base::citar(s.substr(i, 1)) + " in host name";
    }
    ++i;
  }
  return {};
}

bool portaOpcionalValida(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string verificarHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t fecha = host.rfind(']');
    if (fecha == std::string_view::npos) return "missing ']' in host";
    std::string_view porta = host.substr(fecha + 1);
    if (!portaOpcionalValida(porta)) return "invalid port " + base::citar(porta) + " after host";
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view porta = host.substr(i);
    if (!portaOpcionalValida(porta)) return "invalid port " + base::citar(porta) + " after host";
  }
  return verificarEscapes(host, true);
}

std::string verificarAutoridade(std::string_view autoridade) {
  size_t arroba = autoridade.rfind('@');
  std::string_view host = arroba == std::string_view::npos ? autoridade : autoridade.substr(arroba + 1);
  if (std::string m = verificarHost(host); !m.empty()) return m;
  if (arroba == std::string_view::npos) return {};
  for (unsigned char c : autoridade.substr(0, arroba)) {
    if (alfanumerico(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) == std::string_view::npos) {
      return "net/url: invalid userinfo";
    }
  }
  return verificarEscapes(autoridade.substr(0, arroba), false);
}

base::Resultado<URLBase> analisarURL(std::string_view bruto) {
  size_t cerquilha = bruto.find('#');
  std::string_view u = bruto.substr(0, cerquilha);
  for (unsigned char c : bruto) {
    if (c < 0x20 || c == 0x7f) return erroDeURL(u, "net/url: invalid control character in URL");
  }
  URLBase r;
  std::string_view resto = u;
  for (size_t i = 0; i < u.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(u[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return erroDeURL(u, "missing protocol scheme");
      r.esquema = std::string(u.substr(0, i));
      resto = u.substr(i + 1);
    }
    break;
  }
  for (char& c : r.esquema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  std::string_view semConsulta = resto.substr(0, resto.find('?'));
  if (semConsulta.empty() || semConsulta[0] != '/') {
    if (r.esquema.empty()) {
      std::string_view segmento = semConsulta.substr(0, semConsulta.find('/'));
      if (segmento.find(':') != std::string_view::npos) {
        return erroDeURL(u, "first path segment in URL cannot contain colon");
      }
    }
  }
  std::string_view caminho = semConsulta;
  if (semConsulta.substr(0, 2) == "//" && (!r.esquema.empty() || semConsulta.substr(0, 3) != "///")) {
    std::string_view autoridade = semConsulta.substr(2);
    size_t barra = autoridade.find('/');
    caminho = barra == std::string_view::npos ? std::string_view() : autoridade.substr(barra);
    autoridade = autoridade.substr(0, barra);
    if (std::string m = verificarAutoridade(autoridade); !m.empty()) return erroDeURL(u, m);
  }
  if (std::string m = verificarEscapes(caminho, false); !m.empty()) return erroDeURL(u, m);
  if (cerquilha != std::string_view::npos) {
    if (std::string m = verificarEscapes(bruto.substr(cerquilha + 1), false); !m.empty()) {
      return erroDeURL(bruto, m);
    }
  }
  r.resto = std::string(resto);
  return r;
}

// The path as it goes on the wire: what the caller escaped stays as it is;
// only bytes that cannot travel in a path are escaped. Control bytes are
// refused.
base::Resultado<std::string> caminhoParaEnvio(std::string_view caminho) {
  std::string r;
  r.reserve(caminho.size());
  for (unsigned char c : caminho) {
    if (c < 0x20 || c == 0x7f) {
      return base::Erro::novo("caractere de controle no caminho " + base::citar(caminho));
    }
    if (c >= 0x80 || std::string_view(" \"#<>?\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      porcento(r, c);
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

std::string codificarComponente(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (unsigned char c : s) {
    if (alfanumerico(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else if (c == ' ') {
      r += '+';
    } else {
      porcento(r, c);
    }
  }
  return r;
}

bool temQuebra(std::string_view v) {
  return v.find('\r') != std::string_view::npos || v.find('\n') != std::string_view::npos ||
         v.find('\0') != std::string_view::npos;
}

// Sets `nome` to `valor`, replacing any value it held.
void definir(std::vector<std::pair<std::string, std::string>>& cabecalhos, std::string nome, std::string valor) {
  std::vector<std::pair<std::string, std::string>> outros;
  for (auto& c : cabecalhos) {
    if (c.first.size() != nome.size() ||
        !std::equal(c.first.begin(), c.first.end(), nome.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      outros.push_back(std::move(c));
    }
  }
  outros.emplace_back(std::move(nome), std::move(valor));
  cabecalhos = std::move(outros);
}

}  // namespace

CallOption WithQuery(std::string nome, std::optional<std::string> valor) {
  return [nome = std::move(nome), valor = std::move(valor)](chamada& c) {
    if (!valor) return;
    c.consulta[nome] = {*valor};
  };
}

CallOption WithOrganization(std::string organizacao) {
  return [organizacao = std::move(organizacao)](chamada& c) { c.organizacao = organizacao; };
}

CallOption WithIdempotencyKey(std::string chave) {
  return [chave = std::move(chave)](chamada& c) { c.idempotencia = chave; };
}

std::string PathSegment(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (unsigned char c : texto) {
    if (alfanumerico(c) || std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      r += static_cast<char>(c);
    } else {
      porcento(r, c);
    }
  }
  return r;
}

std::string primeiroNaoVazio(std::initializer_list<std::string_view> textos) {
  for (std::string_view t : textos) {
    if (!t.empty()) return std::string(t);
  }
  return {};
}

std::string codificarConsulta(const std::map<std::string, std::vector<std::string>>& consulta) {
  std::string r;
  for (const auto& [nome, valores] : consulta) {  // std::map: ascending byte order
    std::string n = codificarComponente(nome);
    for (const auto& v : valores) {
      if (!r.empty()) r += '&';
      r += n;
      r += '=';
      r += codificarComponente(v);
    }
  }
  return r;
}

TokenSource StaticToken(std::string token) {
  return [token = std::move(token)](const base::Contexto&) -> base::Resultado<std::string> { return token; };
}

Client::Client(std::string base, TokenSource token, std::string org, std::chrono::nanoseconds prazo,
               std::shared_ptr<ClienteHTTP> http, std::string userAgent)
    : base_(std::move(base)),
      token_(std::move(token)),
      org_(std::move(org)),
      prazo_(prazo),
      http_(std::move(http)),
      userAgent_(std::move(userAgent)) {}

base::Resultado<std::shared_ptr<Client>> Client::New(std::string base, TokenSource token, std::string org,
                                                     std::chrono::nanoseconds prazo,
                                                     std::shared_ptr<ClienteHTTP> http, std::string userAgent) {
  if (std::all_of(base.begin(), base.end(), branco)) return base::Erro::novo("kivo: BaseURL é obrigatória");
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto url = analisarURL(base);
  if (!url) return base::Erro::comPrefixo("kivo: BaseURL inválida: ", url.erro());
  if (url->esquema != "http" && url->esquema != "https") {
    return base::Erro::novo("kivo: BaseURL precisa ser http ou https, e é " + base::citar(url->esquema));
  }
  if (prazo.count() == 0) prazo = kPrazoPadrao;
  if (!http) http = std::make_shared<ClienteHTTP>();
  if (userAgent.empty()) userAgent = "kivo-mcp";
  return std::make_shared<Client>(url->esquema + ":" + url->resto, std::move(token), std::move(org), prazo,
                                  std::move(http), std::move(userAgent));
}

base::Resultado<RespostaHTTP> Client::executar(const base::Contexto& ctx, std::string_view metodo,
                                               std::string_view caminho, const std::string* corpo,
                                               const std::vector<CallOption>& opcoes, std::string_view aceitar,
                                               const std::function<size_t(int)>& limite) const {
  chamada c;
  for (const auto& opcao : opcoes) {
    if (opcao) opcao(c);
  }

  // The base keeps its own query only when the call has none.
  std::string_view base = base_;
  size_t interrogacao = base.find('?');
  std::string_view consultaDaBase = interrogacao == std::string_view::npos ? "" : base.substr(interrogacao + 1);
  base = base.substr(0, interrogacao);

  std::optional<std::string> json;
  if (corpo != nullptr) {
    auto compacto = json::compactar(*corpo);
    if (!compacto) return base::Erro::comPrefixo("kivo: corpo não serializa: ", compacto.erro());
    json = std::move(*compacto);
  }

  base::Contexto ctxChamada = c.semPrazo ? ctx : ctx.comPrazo(c.prazo.count() != 0 ? c.prazo : prazo_);
  std::chrono::nanoseconds prazo = c.prazo.count() != 0 ? c.prazo : prazo_;
  // Nothing holds resources for a deadline here: ending it is a no-op kept
  // at the points where a call ends.
  auto encerrar = [] {};
  auto montagem = [&](base::Erro e) {
    encerrar();
    return base::Erro::comPrefixo("kivo: requisição não pôde ser montada: ", std::move(e));
  };

  RequisicaoHTTP req;
  req.metodo = std::string(metodo);
  // The base's path and the call's path go out as they are, save for bytes
  // that cannot travel in a path.
  size_t inicioDoCaminho = base.find("://");
  inicioDoCaminho = inicioDoCaminho == std::string_view::npos ? base.find(':') + 1 : base.find('/', inicioDoCaminho + 3);
  if (inicioDoCaminho == std::string_view::npos) inicioDoCaminho = base.size();
  auto doCaminho = caminhoParaEnvio(std::string(base.substr(inicioDoCaminho)) + std::string(caminho));
  if (!doCaminho) return montagem(doCaminho.erro());
  req.url = std::string(base.substr(0, inicioDoCaminho)) + *doCaminho;
  if (!c.consulta.empty()) {
    req.url += "?" + codificarConsulta(c.consulta);
  } else if (!consultaDaBase.empty()) {
    req.url += "?" + std::string(consultaDaBase);
  }
  if (metodo.empty()) return montagem(base::Erro::novo("método vazio"));
  for (unsigned char ch : metodo) {
    if (!std::isalnum(ch) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) == std::string_view::npos) {
      return montagem(base::Erro::novo("método inválido " + base::citar(metodo)));
    }
  }
  req.corpo = std::move(json);

  auto& h = req.cabecalhos;
  definir(h, "Accept", std::string(aceitar));
  definir(h, "User-Agent", userAgent_);
  if (req.corpo) definir(h, "Content-Type", "application/json");

  if (token_) {
    auto token = token_(ctxChamada);
    if (!token) {
      encerrar();
      return base::Erro::comPrefixo("kivo: credencial indisponível: ", token.erro());
    }
    if (!token->empty()) definir(h, "Authorization", "Bearer " + *token);
  }
  if (std::string org = primeiroNaoVazio({c.organizacao, org_}); !org.empty()) {
    definir(h, "X-Kivo-Organization", std::move(org));
  }
  if (!c.idempotencia.empty()) definir(h, "Idempotency-Key", c.idempotencia);
  if (!c.ultimoEvento.empty()) definir(h, "Last-Event-ID", c.ultimoEvento);
  for (const auto& [nome, valores] : c.cabecalhos) {
    for (const auto& v : valores) h.emplace_back(nome, v);
  }
  // A line break in a value would split the header and forge another one.
  for (const auto& [nome, valor] : h) {
    if (temQuebra(nome) || temQuebra(valor)) {
      return montagem(base::Erro::novo("quebra de linha no cabeçalho " + base::citar(nome)));
    }
  }

  auto resposta = http_->enviar(ctxChamada, req, limite);
  if (!resposta) {
    encerrar();
    if (!c.semPrazo && ctxChamada.erro().e(base::ErrPrazoEstourado)) {
      return erroDePrazo(metodo, caminho, prazo, resposta.erro());
    }
    return resposta.erro();
  }
  if (resposta->status < 200 || resposta->status > 299) {
    base::Erro e = erroDaResposta(*resposta);
    encerrar();
    return e;
  }
  return resposta;
}

base::Resultado<std::string> Client::Do(const base::Contexto& ctx, std::string_view metodo,
                                        std::string_view caminho, const std::string* corpo,
                                        const std::vector<CallOption>& opcoes) const {
  auto limite = [](int status) -> size_t {
    if (status == 204) return 0;  // nothing is read of a 204
    if (status >= 200 && status <= 299) return kLimiteDeResposta;
    return kLimiteDeErro;
  };
  auto resposta = executar(ctx, metodo, caminho, corpo, opcoes, "application/json", limite);
  if (!resposta) return resposta.erro();
  if (resposta->status == 204) return std::string();
  if (resposta->erroDeLeitura) return base::Erro::comPrefixo("kivo: resposta interrompida: ", resposta->erroDeLeitura);
  return std::move(resposta->corpo);
}

}  // namespace kivo
