#pragma once
// Files and folders for the tests: a whole file read or written in one call,
// and a temporary folder removed with everything in it.
//
//   teste::PastaTemporaria pasta("kivo-sessao");   // $TMPDIR/kivo-sessao-XXXXXX
//   std::string arquivo = pasta / "kivo" / "sessao.json";
//   pasta.escrever(".config/kivo/config.json", "{}");  // folders made on the way
//   teste::lerArquivo(arquivo) == "..."
#include <filesystem>
#include <string>
#include <string_view>

namespace teste {

// The file's bytes exactly; "" when it is missing or unreadable.
std::string lerArquivo(const std::filesystem::path& caminho);
// Replaces the file's content with `conteudo`. The folder must already exist:
// a write into a missing folder does nothing.
void escreverArquivo(const std::filesystem::path& caminho, std::string_view conteudo);

// A fresh folder under the system's temporary directory (mkdtemp), removed
// with everything in it when the object goes. A folder that could not be made
// is a test failure and leaves `caminho()` empty.
class PastaTemporaria {
 public:
  explicit PastaTemporaria(std::string_view prefixo = "kivo-teste");
  ~PastaTemporaria();
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;

  const std::string& caminho() const { return caminho_; }
  std::filesystem::path operator/(std::string_view relativo) const;
  // Writes `conteudo` at `relativo`, creating the folders on the way, and
  // gives the file's full path.
  std::string escrever(std::string_view relativo, std::string_view conteudo) const;

 private:
  std::string caminho_;
};

}  // namespace teste
