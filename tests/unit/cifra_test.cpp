// AES-256-GCM as the encrypted vault writes it: the file's form, the key's
// size, and every byte covered by the tag.
#include "kivo/cifra.h"

#include <gtest/gtest.h>

#include <string>

#include "kivo/base64.h"

namespace {

// The file is Base64 of the payload plus one final line feed, and the payload carries 28 bytes
// more than the text. Here the 71-byte text gives 99 bytes, which is 33 groups, 132 characters,
// then the line feed.
TEST(Cifra, FormatoELimites) {
  const std::string chave(32, 'k');
  const std::string texto = R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T00:00:00Z"})";
  auto arquivo = kivo::cifrar(chave, texto);
  ASSERT_TRUE(arquivo.ok()) << arquivo.erro().mensagem();
  ASSERT_EQ(arquivo->back(), '\n');
  EXPECT_EQ(arquivo->find('\n'), arquivo->size() - 1);
  EXPECT_EQ(arquivo->size(), 4 * ((texto.size() + 28 + 2) / 3) + 1);
  auto bytes = kivo::decodificarBase64(std::string_view(*arquivo).substr(0, arquivo->size() - 1));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), texto.size() + 28);

  // Whitespace around the Base64, before or after it, is accepted when decrypting.
  auto aberto = kivo::decifrar(chave, "  \n" + *arquivo + " \n");
  ASSERT_TRUE(aberto.ok()) << aberto.erro().mensagem();
  EXPECT_EQ(*aberto, texto);

  EXPECT_FALSE(kivo::decifrar(std::string(32, 'x'), *arquivo).ok());
  // Under 12 decoded bytes gives the "curto demais" message. Exactly 12 passes that check and
  // fails later with another message.
  EXPECT_EQ(kivo::decifrar(chave, kivo::codificarBase64(std::string(11, 'n'))).erro().mensagem(),
            "kivo: conteúdo cifrado curto demais");
  auto doze = kivo::decifrar(chave, kivo::codificarBase64(std::string(12, 'n')));
  ASSERT_FALSE(doze.ok());
  EXPECT_NE(doze.erro().mensagem(), "kivo: conteúdo cifrado curto demais");
  EXPECT_FALSE(kivo::decifrar(chave, "não é base64").ok());
  // Keys of 0, 16, 31 and 33 bytes are all refused with the same message, both by novoAEAD and by
  // cifrar.
  for (size_t n : {0u, 16u, 31u, 33u}) {
    EXPECT_EQ(kivo::novoAEAD(std::string(n, 'k')).erro().mensagem(), "kivo: a chave do cofre precisa de 32 bytes");
    EXPECT_EQ(kivo::cifrar(std::string(n, 'k'), texto).erro().mensagem(),
              "kivo: a chave do cofre precisa de 32 bytes");
  }
  EXPECT_TRUE(kivo::novoAEAD(chave).ok());

  // Every byte of nonce, ciphertext and tag is covered by the tag.
  for (size_t i = 0; i < bytes->size(); ++i) {
    std::string alterado = *bytes;
    // Flip only the lowest bit of one byte at a time. Every such single-bit change must make
    // decryption fail.
    alterado[i] = static_cast<char>(alterado[i] ^ 0x01);
    EXPECT_FALSE(kivo::decifrar(chave, kivo::codificarBase64(alterado)).ok()) << "byte " << i;
  }
}

}  // namespace
