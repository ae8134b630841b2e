// gerar_catalogo <contrato.json> <saida.cpp>
//
// Turns the platform's API contract (OpenAPI 3.1, JSON) into the C++ source of
// the operation catalog declared in src/kivo/operacoes.h. The build runs it at
// every change of the contract, so a contract that would break the catalog's
// invariants (repeated ids or tool names, placeholders that do not match the
// path parameters, a body on a GET, ...) stops the build here, with a message
// on standard error and exit status 1, instead of reaching the server.
//
// Each row's input schema is produced here once, as compact JSON with every
// object's keys in byte order, so nothing is parsed or sorted at run time.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "base/resultado.h"
#include "json/json.h"

namespace {

using base::Erro;
using base::Resultado;

constexpr std::string_view kDescricaoDoCorpo = "O corpo da requisição.";

// Keywords a body schema may carry into the tool's input schema; anything
// else in the contract (format, example, title, ...) stays out.
const std::set<std::string, std::less<>> kPalavrasDoEsquema = {
    "additionalProperties", "default", "description", "enum", "items", "properties", "required", "type"};

// ---------------------------------------------------------------------------
// A small JSON tree whose objects keep their members in byte order: std::map
// over std::string compares with char_traits<char>, i.e. as unsigned bytes.

struct No {
  json::Tipo tipo = json::Tipo::Nulo;
  std::string escalar;  // texto: decoded text; numero/booleano: raw text
  std::map<std::string, No> membros;
  std::vector<No> elementos;

  static No texto(std::string_view t) {
    No n;
    n.tipo = json::Tipo::Texto;
    n.escalar = t;
    return n;
  }
  static No objeto() {
    No n;
    n.tipo = json::Tipo::Objeto;
    return n;
  }
  static No vetor() {
    No n;
    n.tipo = json::Tipo::Vetor;
    return n;
  }
};

Erro escrever(json::Escritor& e, const No& n) {
  switch (n.tipo) {
    case json::Tipo::Nulo:
      e.nulo();
      return {};
    case json::Tipo::Booleano:
      e.booleano(n.escalar == "true");
      return {};
    case json::Tipo::Numero:
      return e.bruto(n.escalar);
    case json::Tipo::Texto:
      e.texto(n.escalar);
      return {};
    case json::Tipo::Objeto:
      e.abrirObjeto();
      for (const auto& [k, v] : n.membros) {
        e.chave(k);
        if (Erro err = escrever(e, v)) return err;
      }
      e.fecharObjeto();
      return {};
    case json::Tipo::Vetor:
      e.abrirVetor();
      for (const auto& v : n.elementos) {
        if (Erro err = escrever(e, v)) return err;
      }
      e.fecharVetor();
      return {};
  }
  return {};
}

// ---------------------------------------------------------------------------
// Reading the contract.

std::string citar(std::string_view t) { return base::citar(t); }

// A member of an object by name; the last occurrence wins, as when decoding.
bool membro(const json::Valor& obj, std::string_view nome, json::Valor& saida) {
  if (obj.tipo() != json::Tipo::Objeto) return false;
  bool achou = false;
  for (size_t i = 0; i < obj.tamanho(); ++i) {
    if (obj.chave(i) == nome) {
      saida = obj.valor(i);
      achou = true;
    }
  }
  return achou;
}

bool temProibido(std::string_view t) { return t.find_first_of("<>&") != std::string_view::npos; }

class Contrato {
 public:
  explicit Contrato(const json::Documento& doc) : raiz_(doc.raiz()) {}
  json::Valor raiz() const { return raiz_; }

  // Follows local references ("#/components/..."), a bounded number of times.
  Resultado<json::Valor> resolver(json::Valor v) const {
    for (int passo = 0; passo < 32; ++passo) {
      json::Valor ref(nullptr, 0);
      if (!membro(v, "$ref", ref)) return v;
      if (ref.tipo() != json::Tipo::Texto) return Erro::novo("\"$ref\" não é um texto");
      std::string_view alvo = ref.texto();
      if (alvo.substr(0, 2) != "#/") {
        return Erro::novo("referência " + citar(alvo) + " fora do documento");
      }
      json::Valor atual = raiz_;
      size_t i = 2;
      while (true) {
        size_t fim = alvo.find('/', i);
        std::string parte(alvo.substr(i, fim == std::string_view::npos ? std::string_view::npos : fim - i));
        for (size_t p = 0; (p = parte.find('~', p)) != std::string::npos; ++p) {
          if (p + 1 < parte.size() && parte[p + 1] == '1') parte.replace(p, 2, "/");
          else if (p + 1 < parte.size() && parte[p + 1] == '0') parte.replace(p, 2, "~");
        }
        json::Valor prox(nullptr, 0);
        if (!membro(atual, parte, prox)) return Erro::novo("referência " + citar(alvo) + " não encontrada");
        atual = prox;
        if (fim == std::string_view::npos) break;
        i = fim + 1;
      }
      v = atual;
    }
    return Erro::novo("referências encadeadas demais");
  }

 private:
  json::Valor raiz_;
};

Resultado<std::string> textoOpcional(const json::Valor& obj, std::string_view nome) {
  json::Valor v(nullptr, 0);
  if (!membro(obj, nome, v) || v.nulo()) return std::string();
  if (v.tipo() != json::Tipo::Texto) return Erro::novo(citar(nome) + " não é um texto");
  return std::string(v.texto());
}

Resultado<bool> booleanoOpcional(const json::Valor& obj, std::string_view nome) {
  json::Valor v(nullptr, 0);
  if (!membro(obj, nome, v) || v.nulo()) return false;
  if (v.tipo() != json::Tipo::Booleano) return Erro::novo(citar(nome) + " não é um booleano");
  return v.booleano();
}

// A copy of any JSON value as a sorted tree, refusing "<", ">" and "&" in
// texts and names (they would come out escaped in the schema).
Resultado<No> copiar(const json::Valor& v) {
  No n;
  n.tipo = v.tipo();
  switch (v.tipo()) {
    case json::Tipo::Nulo:
      break;
    case json::Tipo::Booleano:
    case json::Tipo::Numero:
      n.escalar = v.bruto();
      break;
    case json::Tipo::Texto:
      n.escalar = v.texto();
      if (temProibido(n.escalar)) return Erro::novo("o texto " + citar(n.escalar) + " tem \"<\", \">\" ou \"&\"");
      break;
    case json::Tipo::Objeto:
      for (size_t i = 0; i < v.tamanho(); ++i) {
        std::string k(v.chave(i));
        if (temProibido(k)) return Erro::novo("o nome " + citar(k) + " tem \"<\", \">\" ou \"&\"");
        auto c = copiar(v.valor(i));
        if (!c) return c.erro();
        n.membros[k] = std::move(*c);
      }
      break;
    case json::Tipo::Vetor:
      for (size_t i = 0; i < v.tamanho(); ++i) {
        auto c = copiar(v.elemento(i));
        if (!c) return c.erro();
        n.elementos.push_back(std::move(*c));
      }
      break;
  }
  return n;
}

// A body schema reduced to the keywords the tool's input schema keeps, with
// references resolved at every level.
Resultado<No> esquemaDoCorpo(const Contrato& c, json::Valor v, int profundidade = 0) {
  if (profundidade > 64) return Erro::novo("esquema aninhado demais");
  auto r = c.resolver(v);
  if (!r) return r.erro();
  v = *r;
  if (v.tipo() == json::Tipo::Booleano) return copiar(v);
  if (v.tipo() != json::Tipo::Objeto) return Erro::novo("um esquema não é um objeto");
  No n = No::objeto();
  for (size_t i = 0; i < v.tamanho(); ++i) {
    std::string k(v.chave(i));
    if (!kPalavrasDoEsquema.count(k)) continue;
    json::Valor x = v.valor(i);
    if (k == "properties") {
      if (x.tipo() != json::Tipo::Objeto) return Erro::novo("\"properties\" não é um objeto");
      No props = No::objeto();
      for (size_t j = 0; j < x.tamanho(); ++j) {
        std::string nome(x.chave(j));
        if (temProibido(nome)) return Erro::novo("a propriedade " + citar(nome) + " tem \"<\", \">\" ou \"&\"");
        auto p = esquemaDoCorpo(c, x.valor(j), profundidade + 1);
        if (!p) return Erro::comPrefixo("propriedade " + citar(nome) + ": ", p.erro());
        props.membros[nome] = std::move(*p);
      }
      n.membros[k] = std::move(props);
    } else if (k == "items" || (k == "additionalProperties" && x.tipo() == json::Tipo::Objeto)) {
      auto p = esquemaDoCorpo(c, x, profundidade + 1);
      if (!p) return p.erro();
      n.membros[k] = std::move(*p);
    } else {
      auto p = copiar(x);
      if (!p) return p.erro();
      n.membros[k] = std::move(*p);
    }
  }
  return n;
}

// ---------------------------------------------------------------------------
// One catalog row as read from the contract.

struct Linha {
  std::string id, metodo, caminho, escopo, tool;
  bool exposta = false, destrutiva = false, fluxo = false;
  std::string resumo, descricao;
  std::vector<std::string> caminhoParams, consultaParams;
  bool temCorpo = false;
  std::string esquema;
};

struct Parametro {
  std::string nome, onde;
  bool obrigatorio = false;
  json::Valor valor{nullptr, 0};
};

// The placeholders of a path template, left to right.
Resultado<std::vector<std::string>> placeholders(std::string_view caminho) {
  std::vector<std::string> nomes;
  for (size_t i = 0; i < caminho.size(); ++i) {
    if (caminho[i] == '}') return Erro::novo("\"}\" sem \"{\" no caminho");
    if (caminho[i] != '{') continue;
    size_t fim = caminho.find('}', i);
    if (fim == std::string_view::npos) return Erro::novo("\"{\" sem \"}\" no caminho");
    std::string nome(caminho.substr(i + 1, fim - i - 1));
    if (nome.empty() || nome.find('{') != std::string::npos) return Erro::novo("placeholder malformado no caminho");
    if (std::find(nomes.begin(), nomes.end(), nome) != nomes.end()) {
      return Erro::novo("o placeholder " + citar(nome) + " aparece duas vezes no caminho");
    }
    nomes.push_back(std::move(nome));
    i = fim;
  }
  return nomes;
}

std::string juntar(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) {
    if (!s.empty()) s += ", ";
    s += x;
  }
  return s.empty() ? "nenhum" : s;
}

// Reads the parameters of a path item or operation into `params`, an entry
// of the operation replacing one of the path item with the same name and place.
Erro lerParametros(const Contrato& c, const json::Valor& dono, std::vector<Parametro>& params) {
  json::Valor lista(nullptr, 0);
  if (!membro(dono, "parameters", lista)) return {};
  if (lista.tipo() != json::Tipo::Vetor) return Erro::novo("\"parameters\" não é uma lista");
  for (size_t i = 0; i < lista.tamanho(); ++i) {
    auto r = c.resolver(lista.elemento(i));
    if (!r) return r.erro();
    Parametro p;
    p.valor = *r;
    auto nome = textoOpcional(p.valor, "name");
    if (!nome) return nome.erro();
    auto onde = textoOpcional(p.valor, "in");
    if (!onde) return onde.erro();
    auto obrig = booleanoOpcional(p.valor, "required");
    if (!obrig) return obrig.erro();
    if (nome->empty()) return Erro::novo("parâmetro sem nome");
    p.nome = *nome;
    p.onde = *onde;
    p.obrigatorio = *obrig;
    auto igual = std::find_if(params.begin(), params.end(),
                              [&](const Parametro& q) { return q.nome == p.nome && q.onde == p.onde; });
    if (igual != params.end()) *igual = p;
    else params.push_back(p);
  }
  return {};
}

// The description of a parameter: its own, else its schema's.
Resultado<std::string> descricaoDoParametro(const json::Valor& p, const json::Valor* esquema) {
  auto d = textoOpcional(p, "description");
  if (!d) return d.erro();
  if (d->empty() && esquema) return textoOpcional(*esquema, "description");
  return d;
}

Erro checarTexto(std::string_view oque, std::string_view t) {
  if (temProibido(t)) return Erro::novo(std::string(oque) + " tem \"<\", \">\" ou \"&\"");
  return {};
}

// Builds one row from an operation object.
Erro lerOperacao(const Contrato& c, std::string_view caminho, std::string_view metodo, const json::Valor& item,
                 const json::Valor& operacao, Linha& l) {
  l.caminho = caminho;
  l.metodo = metodo;
  auto ler = [&](std::string_view nome, std::string& destino) -> Erro {
    auto t = textoOpcional(operacao, nome);
    if (!t) return t.erro();
    destino = *t;
    return {};
  };
  auto lerBool = [&](std::string_view nome, bool& destino) -> Erro {
    auto b = booleanoOpcional(operacao, nome);
    if (!b) return b.erro();
    destino = *b;
    return {};
  };
  if (Erro e = ler("operationId", l.id)) return e;
  if (l.id.empty()) return Erro::novo("operação sem operationId");
  if (Erro e = ler("x-kivo-scope", l.escopo)) return e;
  if (Erro e = ler("x-kivo-tool", l.tool)) return e;
  if (Erro e = lerBool("x-kivo-agent-exposed", l.exposta)) return e;
  if (Erro e = lerBool("x-kivo-destructive", l.destrutiva)) return e;
  if (Erro e = lerBool("x-kivo-streaming", l.fluxo)) return e;
  if (Erro e = ler("summary", l.resumo)) return e;
  if (Erro e = ler("description", l.descricao)) return e;

  if (caminho.empty() || caminho.front() != '/' || (caminho.size() > 1 && caminho.back() == '/')) {
    return Erro::novo("o caminho " + citar(caminho) + " deve começar com \"/\" e não terminar com \"/\"");
  }
  if (l.resumo.empty()) return Erro::novo("summary vazio");
  if (l.escopo.empty()) return Erro::novo("x-kivo-scope ausente");
  if (l.exposta && l.tool.empty()) return Erro::novo("exposta a agentes, mas sem x-kivo-tool");
  if (!l.exposta && !l.tool.empty()) return Erro::novo("tem x-kivo-tool, mas não é exposta a agentes");
  if (!l.tool.empty() && l.tool.rfind("kivo.", 0) != 0) {
    return Erro::novo("a tool " + citar(l.tool) + " não começa com \"kivo.\"");
  }
  if (Erro e = checarTexto("o operationId", l.id)) return e;
  if (Erro e = checarTexto("o caminho", l.caminho)) return e;
  if (Erro e = checarTexto("o x-kivo-scope", l.escopo)) return e;
  if (Erro e = checarTexto("o x-kivo-tool", l.tool)) return e;
  if (Erro e = checarTexto("o summary", l.resumo)) return e;
  if (Erro e = checarTexto("a description", l.descricao)) return e;

  std::vector<Parametro> params;
  if (Erro e = lerParametros(c, item, params)) return e;
  if (Erro e = lerParametros(c, operacao, params)) return e;

  auto ph = placeholders(caminho);
  if (!ph) return ph.erro();
  l.caminhoParams = *ph;

  No props = No::objeto();
  std::vector<std::string> obrigatorios;
  std::set<std::string> doCaminho, daConsulta;
  for (const Parametro& p : params) {
    if (p.nome == "body") return Erro::novo("parâmetro chamado \"body\", nome reservado ao corpo");
    if (temProibido(p.nome)) return Erro::novo("o parâmetro " + citar(p.nome) + " tem \"<\", \">\" ou \"&\"");
    json::Valor esquema(nullptr, 0);
    bool temEsquema = membro(p.valor, "schema", esquema);
    if (temEsquema) {
      auto r = c.resolver(esquema);
      if (!r) return r.erro();
      esquema = *r;
    }
    auto descricao = descricaoDoParametro(p.valor, temEsquema ? &esquema : nullptr);
    if (!descricao) return descricao.erro();
    if (Erro e = checarTexto("a descrição do parâmetro " + citar(p.nome), *descricao)) return e;

    No s = No::objeto();
    if (!descricao->empty()) s.membros["description"] = No::texto(*descricao);
    json::Valor x(nullptr, 0);
    if (temEsquema && membro(esquema, "enum", x)) {
      auto v = copiar(x);
      if (!v) return v.erro();
      s.membros["enum"] = std::move(*v);
    }
    if (p.onde == "path") {
      doCaminho.insert(p.nome);
      s.membros["type"] = No::texto("string");
      obrigatorios.push_back(p.nome);
    } else if (p.onde == "query") {
      if (!daConsulta.insert(p.nome).second) {
        return Erro::novo("o parâmetro de consulta " + citar(p.nome) + " aparece duas vezes");
      }
      auto tipo = temEsquema ? textoOpcional(esquema, "type") : Resultado<std::string>(std::string());
      if (!tipo) return tipo.erro();
      if (*tipo != "string" && *tipo != "integer") {
        return Erro::novo("o parâmetro de consulta " + citar(p.nome) + " deve ter type \"string\" ou \"integer\"");
      }
      s.membros["type"] = No::texto(*tipo);
      if (temEsquema && membro(esquema, "default", x)) {
        auto v = copiar(x);
        if (!v) return v.erro();
        s.membros["default"] = std::move(*v);
      }
      l.consultaParams.push_back(p.nome);
      if (p.obrigatorio) obrigatorios.push_back(p.nome);
    } else {
      continue;  // headers and cookies are the client's business, not the tool's
    }
    props.membros[p.nome] = std::move(s);
  }
  for (const auto& n : doCaminho) {
    if (daConsulta.count(n)) return Erro::novo(citar(n) + " é parâmetro de caminho e de consulta ao mesmo tempo");
  }
  std::vector<std::string> declarados(doCaminho.begin(), doCaminho.end());
  std::vector<std::string> doTemplate(l.caminhoParams.begin(), l.caminhoParams.end());
  std::sort(doTemplate.begin(), doTemplate.end());
  if (declarados != doTemplate) {
    return Erro::novo("os placeholders do caminho (" + juntar(l.caminhoParams) +
                      ") não batem com os parâmetros de caminho (" + juntar(declarados) + ")");
  }
  std::sort(l.consultaParams.begin(), l.consultaParams.end());

  json::Valor corpo(nullptr, 0);
  if (membro(operacao, "requestBody", corpo)) {
    if (l.metodo == "GET") return Erro::novo("uma operação GET não pode ter corpo");
    auto r = c.resolver(corpo);
    if (!r) return r.erro();
    corpo = *r;
    json::Valor conteudo(nullptr, 0), midia(nullptr, 0), esquema(nullptr, 0);
    if (!membro(corpo, "content", conteudo) || !membro(conteudo, "application/json", midia) ||
        !membro(midia, "schema", esquema)) {
      return Erro::novo("requestBody sem esquema application/json");
    }
    auto s = esquemaDoCorpo(c, esquema);
    if (!s) return Erro::comPrefixo("corpo: ", s.erro());
    if (s->tipo != json::Tipo::Objeto) return Erro::novo("o esquema do corpo não é um objeto");
    auto tipo = s->membros.find("type");
    if (tipo == s->membros.end()) {
      s->membros["type"] = No::texto("object");
    } else if (tipo->second.tipo != json::Tipo::Texto || tipo->second.escalar != "object") {
      return Erro::novo("o corpo deve ter type \"object\"");
    }
    s->membros["description"] = No::texto(kDescricaoDoCorpo);
    props.membros["body"] = std::move(*s);
    auto obrig = booleanoOpcional(corpo, "required");
    if (!obrig) return obrig.erro();
    if (*obrig) obrigatorios.push_back("body");
    l.temCorpo = true;
  }

  No raiz = No::objeto();
  No falso;
  falso.tipo = json::Tipo::Booleano;
  falso.escalar = "false";
  raiz.membros["additionalProperties"] = falso;
  raiz.membros["properties"] = std::move(props);
  raiz.membros["type"] = No::texto("object");
  if (!obrigatorios.empty()) {
    std::sort(obrigatorios.begin(), obrigatorios.end());
    No req = No::vetor();
    for (const auto& n : obrigatorios) req.elementos.push_back(No::texto(n));
    raiz.membros["required"] = std::move(req);
  }
  json::Escritor e(l.esquema);
  return escrever(e, raiz);
}

const std::vector<std::pair<std::string_view, std::string_view>> kMetodos = {
    {"delete", "DELETE"}, {"get", "GET"}, {"patch", "PATCH"}, {"post", "POST"}, {"put", "PUT"}};

std::string ondeEsta(std::string_view metodo, std::string_view caminho, std::string_view id) {
  std::string s = std::string(metodo) + " " + std::string(caminho);
  if (!id.empty()) s += " (" + citar(id) + ")";
  return s;
}

Resultado<std::vector<Linha>> lerContrato(const json::Documento& doc) {
  Contrato c(doc);
  json::Valor paths(nullptr, 0);
  if (!membro(c.raiz(), "paths", paths) || paths.tipo() != json::Tipo::Objeto) {
    return Erro::novo("o contrato não tem \"paths\"");
  }
  std::vector<Linha> linhas;
  for (size_t i = 0; i < paths.tamanho(); ++i) {
    std::string_view caminho = paths.chave(i);
    auto item = c.resolver(paths.valor(i));
    if (!item) return item.erro();
    if (item->tipo() != json::Tipo::Objeto) return Erro::novo("o caminho " + citar(caminho) + " não é um objeto");
    for (size_t j = 0; j < item->tamanho(); ++j) {
      std::string_view chave = item->chave(j);
      auto m = std::find_if(kMetodos.begin(), kMetodos.end(), [&](const auto& x) { return x.first == chave; });
      if (m == kMetodos.end()) continue;
      json::Valor operacao = item->valor(j);
      if (operacao.tipo() != json::Tipo::Objeto) {
        return Erro::novo(ondeEsta(m->second, caminho, "") + ": a operação não é um objeto");
      }
      Linha l;
      if (Erro e = lerOperacao(c, caminho, m->second, *item, operacao, l)) {
        return Erro::comPrefixo(ondeEsta(m->second, caminho, l.id) + ": ", e);
      }
      linhas.push_back(std::move(l));
    }
  }
  if (linhas.empty()) return Erro::novo("o contrato não tem nenhuma operação");

  std::sort(linhas.begin(), linhas.end(), [](const Linha& a, const Linha& b) { return a.id < b.id; });
  std::map<std::string, std::string> tools;
  for (size_t i = 0; i < linhas.size(); ++i) {
    const Linha& l = linhas[i];
    if (i > 0 && linhas[i - 1].id == l.id) return Erro::novo("operationId " + citar(l.id) + " repetido");
    if (l.tool.empty()) continue;
    std::string nome = l.tool;
    std::replace(nome.begin(), nome.end(), '.', '_');
    auto [it, nova] = tools.emplace(nome, l.id);
    if (!nova) {
      return Erro::novo("as operações " + citar(it->second) + " e " + citar(l.id) + " produzem a mesma tool " +
                        citar(nome));
    }
  }
  return linhas;
}

// ---------------------------------------------------------------------------
// Writing the C++ source.

// A string literal that carries any byte safely: printable ASCII as it is,
// everything else as a three-digit octal escape (an octal escape never takes
// more than three digits, so the next character cannot extend it). Long texts
// are split into adjacent literals at escape boundaries.
std::string literal(std::string_view t, std::string_view recuo) {
  std::string s = "\"";
  size_t linha = 0;
  for (unsigned char c : t) {
    if (linha >= 96) {
      s += "\"\n";
      s += recuo;
      s += "\"";
      linha = 0;
    }
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
      linha += 2;
    } else if (c >= 0x20 && c < 0x7f) {
      s += static_cast<char>(c);
      linha += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
      linha += 4;
    }
  }
  s += "\"sv";
  return s;
}

std::string fonte(const std::vector<Linha>& linhas) {
  std::ostringstream o;
  o << "// Generated by tools/gerar_catalogo from api/kivo.openapi.json. Do not edit:\n"
       "// change the contract and rebuild.\n"
       "#include <span>\n"
       "#include <string_view>\n\n"
       "#include \"kivo/operacoes.h\"\n\n"
       "namespace kivo {\n"
       "namespace {\n\n"
       "using namespace std::string_view_literals;\n\n";
  auto lista = [&](const char* prefixo, size_t i, const std::vector<std::string>& nomes) {
    if (nomes.empty()) return;
    o << "constexpr std::string_view " << prefixo << i << "[] = {";
    for (size_t k = 0; k < nomes.size(); ++k) o << (k ? ", " : "") << literal(nomes[k], "    ");
    o << "};\n";
  };
  for (size_t i = 0; i < linhas.size(); ++i) {
    lista("kCaminho", i, linhas[i].caminhoParams);
    lista("kConsulta", i, linhas[i].consultaParams);
  }
  o << "\nconstexpr APIOperation kOperacoes[] = {\n";
  const char* r = "        ";
  for (size_t i = 0; i < linhas.size(); ++i) {
    const Linha& l = linhas[i];
    auto b = [](bool v) { return v ? "true" : "false"; };
    o << "    {\n";
    o << r << literal(l.id, r) << ",\n";
    o << r << literal(l.metodo, r) << ",\n";
    o << r << literal(l.caminho, r) << ",\n";
    o << r << literal(l.escopo, r) << ",\n";
    o << r << literal(l.tool, r) << ",\n";
    o << r << b(l.exposta) << ", " << b(l.destrutiva) << ", " << b(l.fluxo) << ",\n";
    o << r << literal(l.resumo, r) << ",\n";
    o << r << literal(l.descricao, r) << ",\n";
    if (l.caminhoParams.empty()) o << r << "{},\n";
    else o << r << "kCaminho" << i << ",\n";
    if (l.consultaParams.empty()) o << r << "{},\n";
    else o << r << "kConsulta" << i << ",\n";
    o << r << b(l.temCorpo) << ",\n";
    o << r << literal(l.esquema, r) << ",\n";
    o << "    },\n";
  }
  o << "};\n\n"
       "}  // namespace\n\n"
       "std::span<const APIOperation> Operacoes() { return kOperacoes; }\n\n"
       "}  // namespace kivo\n";
  return o.str();
}

Resultado<std::string> lerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) return Erro::novo("não foi possível abrir " + citar(caminho));
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return Erro::novo("não foi possível ler " + citar(caminho));
  return s.str();
}

// Written next to the target and renamed over it, so a failed run never
// leaves half a catalog behind for the next build to pick up.
Erro gravarArquivo(const std::string& caminho, const std::string& conteudo) {
  std::string novo = caminho + ".novo";
  {
    std::ofstream f(novo, std::ios::binary | std::ios::trunc);
    if (!f) return Erro::novo("não foi possível criar " + citar(novo));
    f << conteudo;
    f.flush();
    if (!f) return Erro::novo("não foi possível gravar " + citar(novo));
  }
  if (std::rename(novo.c_str(), caminho.c_str()) != 0) {
    std::remove(novo.c_str());
    return Erro::novo("não foi possível renomear " + citar(novo));
  }
  return {};
}

Erro gerar(const std::string& contrato, const std::string& saida) {
  auto texto = lerArquivo(contrato);
  if (!texto) return texto.erro();
  auto doc = json::analisar(*texto);
  if (!doc) return Erro::comPrefixo(contrato + ": ", doc.erro());
  auto linhas = lerContrato(*doc);
  if (!linhas) return Erro::comPrefixo(contrato + ": ", linhas.erro());
  return gravarArquivo(saida, fonte(*linhas));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: gerar_catalogo <contrato.json> <saida.cpp>\n");
    return 2;
  }
  if (Erro e = gerar(argv[1], argv[2])) {
    std::fprintf(stderr, "gerar_catalogo: %s\n", e.mensagem().c_str());
    return 1;
  }
  return 0;
}
