/*
 * Provides file helpers for the tests and a temporary folder that mkdtemp creates and the
 * destructor removes together with its contents. Filesystem errors are swallowed on purpose: a
 * write that fails shows up as a file that is missing or empty, and only a failure of mkdtemp is
 * reported to gtest.
 */
#include "comum/arquivos.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace teste {

namespace fs = std::filesystem;

std::string lerArquivo(const fs::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void escreverArquivo(const fs::path& caminho, std::string_view conteudo) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << conteudo;
}

PastaTemporaria::PastaTemporaria(std::string_view prefixo) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // If the system's temporary directory cannot be found, /tmp is used.
  if (ec) base = "/tmp";
  std::string modelo = (base / (std::string(prefixo) + "-XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in the buffer in place, so modelo ends up holding the
  // real path.
  if (::mkdtemp(modelo.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << modelo << ": " << std::strerror(errno);
    return;
  }
  caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
  if (caminho_.empty()) return;
  // A test may have taken the owner's rights away from the folder itself.
  std::error_code ec;
  // Gives the owner back every right on the top folder, so remove_all can list and delete its
  // contents. Errors are ignored.
  fs::permissions(caminho_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(caminho_, ec);
}

fs::path PastaTemporaria::operator/(std::string_view relativo) const { return fs::path(caminho_) / relativo; }

std::string PastaTemporaria::escrever(std::string_view relativo, std::string_view conteudo) const {
  fs::path p = *this / relativo;
  std::error_code ec;
  // A failure to create the folders is ignored. The write that follows then does nothing.
  fs::create_directories(p.parent_path(), ec);
  escreverArquivo(p, conteudo);
  return p.string();
}

}  // namespace teste
