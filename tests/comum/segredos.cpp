#include "comum/segredos.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "comum/arquivos.h"

namespace teste {

namespace fs = std::filesystem;

namespace {

// The forms a secret can take on the way out: as it is, escaped inside a JSON
// string (only "/" and the specials change for the tokens we use), and
// percent-encoded in a URL or form.
std::vector<std::string> formas(const std::string& s) {
  std::vector<std::string> r{s};
  std::string json, pct;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') json += '\\';
    json += static_cast<char>(c);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      pct += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      pct += '%';
      pct += hex[c >> 4];
      pct += hex[c & 15];
    }
  }
  for (auto* f : {&json, &pct})
    if (std::find(r.begin(), r.end(), *f) == r.end()) r.push_back(*f);
  return r;
}

}  // namespace

void semSegredos(std::string_view onde, std::string_view texto, const std::vector<std::string>& segredos) {
  for (const auto& segredo : segredos) {
    if (segredo.empty()) continue;
    for (const auto& forma : formas(segredo)) {
      EXPECT_EQ(texto.find(forma), std::string_view::npos)
          << "segredo \"" << segredo << "\" apareceu em " << onde;
    }
  }
}

void pastaSemSegredos(const fs::path& pasta, const std::vector<std::string>& segredos,
                      const std::vector<fs::path>& exceto) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(pasta, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    bool pular = false;
    for (const auto& e : exceto) pular = pular || fs::equivalent(it->path(), e, ec);
    if (pular) continue;
    semSegredos(it->path().string(), lerArquivo(it->path()), segredos);
  }
}

}  // namespace teste
