#pragma once
// The problem documents with which the sandbox refuses a call: a stable code,
// a Portuguese title and detail, advice, the request identifier and per-field
// complaints.
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct CampoInvalido {
  std::string field;
  std::string message;
};

struct Problema {
  int status = 400;
  std::string code;
  std::string title;
  std::string detail;
  std::string action;
  bool retryable = false;
  std::vector<CampoInvalido> fields;
  std::string operationId;   // written only when not empty
  std::string existingUser;  // raw JSON of a user that already exists, or empty
};

// A kind of record, as problem texts name it.
struct Recurso {
  std::string_view codigo;  // PROJETO
  std::string_view nome;    // projeto
  bool feminino;
};

inline constexpr Recurso kProjeto{"PROJETO", "projeto", false};
inline constexpr Recurso kAmbiente{"AMBIENTE", "ambiente", false};
inline constexpr Recurso kServico{"SERVICO", "serviço", false};
inline constexpr Recurso kImplantacao{"IMPLANTACAO", "implantação", true};
inline constexpr Recurso kRelease{"RELEASE", "release", false};
inline constexpr Recurso kGateway{"GATEWAY", "gateway", false};
inline constexpr Recurso kDominio{"DOMINIO", "domínio", false};
inline constexpr Recurso kRota{"ROTA_DO_GATEWAY", "rota do gateway", true};
inline constexpr Recurso kChave{"CHAVE_DE_API", "chave de API", true};
inline constexpr Recurso kZona{"ZONA", "zona de aplicação", true};
inline constexpr Recurso kUsuario{"USUARIO", "usuário", false};
inline constexpr Recurso kOperacao{"OPERACAO", "operação", true};
inline constexpr Recurso kVariavel{"VARIAVEL", "variável", true};
inline constexpr Recurso kSegredo{"SEGREDO", "segredo", false};
inline constexpr Recurso kCredencial{"CREDENCIAL", "credencial", true};
inline constexpr Recurso kAutorizacao{"AUTORIZACAO", "autorização", true};
inline constexpr Recurso kOrganizacao{"ORGANIZACAO", "organização", true};
inline constexpr Recurso kMembro{"MEMBRO", "membro", false};
inline constexpr Recurso kPublicacao{"PUBLICACAO", "publicação", true};
inline constexpr Recurso kFonte{"FONTE", "fonte do código", true};

// The JSON text of the document, `request_id` filled in.
std::string Documento(const Problema& p, std::string_view requestId);

Problema NaoEncontrado(const Recurso& r, std::string_view id);
Problema Invalido(std::vector<CampoInvalido> campos);
Problema CorpoIlegivel(std::string_view motivo);
Problema NaoAutenticado();
Problema SemAcessoAOrganizacao(std::string_view org);
Problema IdempotenciaAusente();
Problema IdempotenciaConflitante(std::string_view chave);
Problema RotaDesconhecida(std::string_view metodo, std::string_view caminho);
Problema MetodoNaoPermitido(std::string_view metodo, std::string_view caminho);
Problema NaoImplementada(std::string_view operacao);
Problema Conflito(std::string code, std::string title, std::string detail, std::string action = "");

}  // namespace sandbox
