#pragma once
// The stored login session of the platform's command-line tool as kivo-mcp's
// credential: where the session file lies, which vault holds it, and the token
// source that reads (and renews) it before every API call.
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "kivo/cliente.h"

namespace cmd {

// The session file: beside the file KIVO_CONFIG names when it is set, else
// <configuration directory>/kivo/sessao.json. Fails with "não consegui
// descobrir o diretório de configuração: <reason>" when there is no
// configuration directory (the reason stays reachable as the cause).
base::Resultado<std::string> caminhoDaSessao();

struct CredencialDeSessao {
  kivo::TokenSource fonte;
  std::string descricao;  // "sessão em " + where the vault keeps it
};

// The encrypted vault when the system has a keychain, the plain one
// otherwise; a session must be readable now (an expired one is fine: the first
// call renews it). Without one, the four-line "nenhuma credencial: ..." text.
base::Resultado<CredencialDeSessao> credencialDeSessao();

// Lexical path cleaning: repeated "/" and "." elements go, ".." eats the
// element before it; "" becomes ".".
std::string limparCaminho(std::string_view caminho);
// The non-empty elements joined with "/" and cleaned.
std::string juntarCaminho(const std::vector<std::string_view>& elementos);

}  // namespace cmd
