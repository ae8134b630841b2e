#pragma once
// A stand-in for `secret-tool`, put first on PATH for each test of the
// fixture: it keeps its items in files, logs each call's arguments and input,
// and can be told to refuse stores, to have no service at all, or to hang.
//
//   TEST_F(ChaveiroFalso, ...) {
//     modo("so-leitura");                 // or "sem-servico", "trava"
//     chaveiro->Guardar("conta", "x");    // the real client, against the stand-in
//     argv(), chamadas(), item("conta")   // what it was asked and what it keeps
//   }
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comum/arquivos.h"
#include "kivo/chaveiro.h"

namespace teste {

class ChaveiroFalso : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // "trava", "sem-servico" or "so-leitura"; anything else answers normally.
  void modo(std::string_view m);
  // The file that holds the item of `conta`, as `secret-tool store` wrote it.
  std::filesystem::path item(std::string_view conta);
  void guardarItem(std::string_view conta, std::string_view valor);
  // The arguments of the last call.
  std::vector<std::string> argv();
  // The subcommand of each call so far, one a line.
  std::string chamadas();
  void esquecerChamadas();

  // The key the vault keeps for `caminho`, decoded.
  std::string chaveDe(const std::string& caminho);

  std::shared_ptr<kivo::ChaveiroDoSistema> chaveiro = std::make_shared<kivo::chaveiroSecretService>();
  PastaTemporaria pasta{"kivo-chaveiro"};
  std::filesystem::path raiz, estado;
  std::string pathAntigo;
};

}  // namespace teste
