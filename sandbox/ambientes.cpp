// Environments of a project, with their route, variables and secrets.
#include "tratadores.h"

#include <string>
#include <utility>

#include "respostas.h"
#include "variaveis.h"

namespace sandbox {

namespace {

Resposta createEnvironment(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor* prj, const std::string& pid) -> Resposta {
    std::string nome = p.corpo.textoDe("name");
    for (auto* a : d.ambientes.onde("project_id", pid)) {
      if (a->textoDe("name") == nome) {
        return falha(Conflito("AMBIENTE_JA_EXISTE", "Ambiente já existe",
                              "O projeto " + prj->textoDe("name") + " já tem um ambiente " + nome + "."));
      }
    }
    std::string tipo = p.corpo.textoDe("kind").empty() ? "development" : p.corpo.textoDe("kind");
    std::string regiao = p.corpo.textoDe("region").empty() ? prj->textoDe("region") : p.corpo.textoDe("region");
    Valor copia = *prj;
    return criado(d.criarAmbiente(copia, nome, tipo, regiao));
  });
}

Resposta getEnvironment(Dados& d, const Pedido& p) {
  Valor* a = d.ambientes.achar(p.param("environmentId"));
  if (a == nullptr) return naoEncontrado(kAmbiente, p.param("environmentId"));
  return ok(*a);
}

Resposta getEnvironmentRoute(Dados& d, const Pedido& p) {
  Valor* a = d.ambientes.achar(p.param("environmentId"));
  if (a == nullptr) return naoEncontrado(kAmbiente, p.param("environmentId"));
  Valor::Itens web;
  for (auto* s : d.servicos.onde("environment_id", a->textoDe("id"))) {
    if (s->textoDe("type") == "web") web.push_back(Valor::objeto({{"service_id", s->textoDe("id")}, {"path", "/"}}));
  }
  return ok(Valor::objeto({{"environment_id", a->textoDe("id")},
                           {"hostname", a->textoDe("hostname")},
                           {"url", a->textoDe("url")},
                           {"tls", Valor::objeto({{"status", "active"}, {"issuer", "Let's Encrypt"}})},
                           {"targets", Valor::vetor(std::move(web))}}));
}

Resposta listEnvironmentVariables(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return listarVariaveis(d, escopo);
  });
}
Resposta putEnvironmentVariable(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return gravarVariavel(d, escopo, p);
  });
}
Resposta deleteEnvironmentVariable(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return apagarVariavel(d, escopo, p);
  });
}
Resposta listSecrets(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return listarSegredos(d, escopo);
  });
}
Resposta putEnvironmentSecret(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return gravarSegredo(d, escopo, p);
  });
}
Resposta deleteEnvironmentSecret(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return apagarSegredo(d, escopo, p);
  });
}

}  // namespace

void TratadoresDeAmbientes(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(createEnvironment), KIVO_TRATADOR(getEnvironment), KIVO_TRATADOR(getEnvironmentRoute),
      KIVO_TRATADOR(listEnvironmentVariables), KIVO_TRATADOR(putEnvironmentVariable),
      KIVO_TRATADOR(deleteEnvironmentVariable), KIVO_TRATADOR(listSecrets), KIVO_TRATADOR(putEnvironmentSecret),
      KIVO_TRATADOR(deleteEnvironmentSecret),
  });
}

}  // namespace sandbox
