/*
 * Sets up a shell-script double of `secret-tool` for each test and reads back what it recorded.
 * SetUp writes the script with the state folder's path baked in and puts its folder first on PATH;
 * TearDown restores PATH. The script and the helpers share that state folder: `modo` selects its
 * behaviour, `item` and `guardarItem` address its item files, and `argv`, `chamadas` and `chaveDe`
 * read what the calls left there. Item file names are the hex of the account, and the C++ side and
 * the script must compute that hex identically.
 */
#include "comum/chaveiro_falso.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "kivo/base64.h"

namespace teste {

namespace fs = std::filesystem;

namespace {

// Lowercase, two digits per byte, with no separators, which is what the script gets from `od -An
// -tx1 | tr -d ' \n'`. For example, "ab" gives "6162".
std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Each run overwrites argv (NUL-separated) and stdin and appends its subcommand to chamadas. It
// looks up the account as the argument after the word `conta`. Modes are checked before the
// subcommand, so "trava" and "sem-servico" affect every subcommand. An unknown subcommand exits
// with 2. The line on stderr is deliberate noise that the client has to tolerate.
constexpr const char* kFalso = R"SH(#!/bin/bash
E='@ESTADO@'
printf '%s\0' "$@" > "$E/argv"
cat > "$E/stdin"
echo "$1" >> "$E/chamadas"
echo "ruido do secret-tool" >&2
modo=$(cat "$E/modo" 2>/dev/null)
args=("$@")
conta=""
for ((i = 0; i < ${#args[@]}; i++)); do
  if [ "${args[$i]}" = conta ]; then conta="${args[$((i + 1))]}"; break; fi
done
item="$E/itens/$(printf %s "$conta" | od -An -tx1 | tr -d ' \n')"
[ "$modo" = trava ] && exec sleep 30
[ "$modo" = sem-servico ] && exit 1
case "$1" in
  lookup)
    [ -f "$item" ] || exit 1
    cat "$item"
    exit 0 ;;
  store)
    [ "$modo" = so-leitura ] && exit 1
    cp "$E/stdin" "$item"
    echo "guardado"
    exit 0 ;;
  clear)
    rm -f "$item"
    exit 0 ;;
esac
exit 2
)SH";

}  // namespace

void ChaveiroFalso::SetUp() {
  ASSERT_FALSE(pasta.caminho().empty());
  raiz = pasta.caminho();
  estado = raiz / "estado";
  fs::create_directories(estado / "itens");
  fs::create_directories(raiz / "bin");
  std::string script = kFalso;
  // 8 is the length of "@ESTADO@", so the marker is replaced by the absolute state folder.
  script.replace(script.find("@ESTADO@"), 8, estado.string());
  escreverArquivo(raiz / "bin" / "secret-tool", script);
  // The script must be executable for the client to run it through PATH.
  chmod((raiz / "bin" / "secret-tool").c_str(), 0755);
  const char* p = getenv("PATH");
  pathAntigo = p ? p : "/usr/bin:/bin";
  // Prepending, rather than replacing, keeps the rest of PATH usable while this script shadows any
  // real `secret-tool`.
  setenv("PATH", ((raiz / "bin").string() + ":" + pathAntigo).c_str(), 1);
}

void ChaveiroFalso::TearDown() { setenv("PATH", pathAntigo.c_str(), 1); }

void ChaveiroFalso::modo(std::string_view m) { escreverArquivo(estado / "modo", m); }

fs::path ChaveiroFalso::item(std::string_view conta) { return estado / "itens" / hex(conta); }

void ChaveiroFalso::guardarItem(std::string_view conta, std::string_view valor) {
  escreverArquivo(item(conta), valor);
}

// The script ends every argument with a NUL. For example, "lookup\0conta\0x\0" becomes {"lookup",
// "conta", "x"}, and the trailing NUL adds no empty element.
std::vector<std::string> ChaveiroFalso::argv() {
  std::string bruto = lerArquivo(estado / "argv");
  std::vector<std::string> a;
  size_t i = 0;
  while (i < bruto.size()) {
    size_t f = bruto.find('\0', i);
    a.push_back(bruto.substr(i, f - i));
    i = f + 1;
  }
  return a;
}

std::string ChaveiroFalso::chamadas() { return lerArquivo(estado / "chamadas"); }

void ChaveiroFalso::esquecerChamadas() { fs::remove(estado / "chamadas"); }

// Reads the item stored under account "sessao:" + caminho and decodes it as base64. If it cannot
// be decoded, this records a test failure and returns an empty string.
std::string ChaveiroFalso::chaveDe(const std::string& caminho) {
  auto k = kivo::decodificarBase64(lerArquivo(item("sessao:" + caminho)));
  EXPECT_TRUE(k.ok());
  return k.ok() ? *k : std::string();
}

}  // namespace teste
