#pragma once
// Checks that secrets never show up where the program writes: its standard
// output and error, and the files it leaves behind (the session file itself,
// which must hold them, is named as an exception).
//
//   teste::semSegredos("stderr", p.erros(), {"tok-secreto", "refresh-1"});
//   teste::pastaSemSegredos(pasta.caminho(), segredos, {arquivoDaSessao});
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace teste {

// Fails the test (naming `onde` and the secret) for each secret found in
// `texto`, also in its JSON-escaped or percent-encoded forms. Empty secrets
// are ignored.
void semSegredos(std::string_view onde, std::string_view texto, const std::vector<std::string>& segredos);

// The same over every regular file under `pasta` (recursively), except the
// files in `exceto`.
void pastaSemSegredos(const std::filesystem::path& pasta, const std::vector<std::string>& segredos,
                      const std::vector<std::filesystem::path>& exceto = {});

}  // namespace teste
