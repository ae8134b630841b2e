// Record decoding: case-folded names, last occurrence wins, null leaves the
// destination alone, a wrong type anywhere fails.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"

namespace {

// Parses `texto` and hands its root to `f` as an Objeto (the document lives
// for the call).
template <class F>
void comObjeto(const std::string& texto, F f) {
  // A failed ASSERT inside this void helper only returns from comObjeto, so f is skipped but the
  // calling test goes on. The failure is still recorded.
  auto doc = json::analisar(texto);
  ASSERT_TRUE(doc.ok()) << texto << ": " << doc.erro().mensagem();
  auto obj = json::Objeto::de(doc->raiz());
  ASSERT_TRUE(obj.ok()) << texto << ": " << obj.erro().mensagem();
  f(*obj);
}

// Objeto::de accepts an object root or null. It refuses arrays, numbers, booleans and strings,
// even the string whose text is "{}". Every refusal message begins with "json: ".
TEST(Objeto, DeAceitaObjetoOuNull) {
  for (const char* t : {"{}", "null", " { \"a\" : 1 } "}) {
    auto doc = json::analisar(t);
    ASSERT_TRUE(doc.ok());
    EXPECT_TRUE(json::Objeto::de(doc->raiz()).ok()) << t;
  }
  for (const char* t : {"[]", "\"{}\"", "1", "true"}) {
    auto doc = json::analisar(t);
    ASSERT_TRUE(doc.ok());
    auto o = json::Objeto::de(doc->raiz());
    ASSERT_FALSE(o.ok()) << t;
    EXPECT_TRUE(o.erro().mensagem().starts_with("json: ")) << o.erro().mensagem();
  }
  // The empty Objeto (absent member, or null) has no members.
  json::Objeto vazio;
  // s starts as a sentinel so the test can see that a lookup on the empty Objeto reports no error
  // and also writes nothing.
  std::string s = "antes";
  EXPECT_FALSE(vazio.texto("x", s));
  EXPECT_EQ(s, "antes");
  EXPECT_EQ(vazio.membro("x"), nullptr);
  EXPECT_FALSE(vazio.ultimo("x"));
}

// An empty esperado is checked two ways: texto must leave the destination empty, and ultimo must
// find no member.
TEST(Objeto, NomesSemDistinguirCaixa) {
  struct Caso {
    std::string json;
    std::string chave;
    std::string esperado;  // empty: no match
  };
  const Caso casos[] = {
      {R"({"method":"a"})", "method", "a"},
      {R"({"METHOD":"a"})", "method", "a"},
      {R"({"MeThOd":"a"})", "method", "a"},
      {R"({"method":"a"})", "METHOD", "a"},
      {R"({"methods":"a"})", "method", ""},
      {R"({"metho":"a"})", "method", ""},
      {R"({"method ":"a"})", "method", ""},
      // Letters whose case folding lands on ASCII match as Go matches them.
      {"{\"\xE2\x84\xAA" "ey\":\"a\"}", "key", "a"},  // KELVIN SIGN
      {"{\"\xC5\xBF\":\"a\"}", "s", "a"},             // LATIN SMALL LETTER LONG S
      {"{\"\\u017f\":\"a\"}", "S", "a"},
      {"{\"\xC4\xB1" "d\":\"a\"}", "id", "a"},  // dotless i
      {R"({"jsonrpc_":"a"})", "jsonrpc", ""},
      {R"({"_id":"a"})", "id", ""},
      {"{\"\xC3\xA9\":\"a\"}", "\xC3\xA9", "a"},
      {"{\"\xC3\xA9\":\"a\"}", "e", ""},
  };
  // Each case is read three ways: texto into a string, texto into a string_view, and ultimo. All
  // three must agree, so changing name matching in only one reader breaks this test.
  for (const auto& c : casos) {
    comObjeto(c.json, [&](const json::Objeto& o) {
      std::string s;
      EXPECT_FALSE(o.texto(c.chave, s));
      EXPECT_EQ(s, c.esperado) << c.json << " / " << c.chave;
      // The view reader and the plain lookup match names the same way.
      std::string_view v;
      EXPECT_FALSE(o.texto(c.chave, v));
      EXPECT_EQ(v, c.esperado) << c.json << " / " << c.chave;
      EXPECT_EQ(o.ultimo(c.chave).has_value(), !c.esperado.empty()) << c.json << " / " << c.chave;
    });
  }
}

// The key "id" comes first as 1, then "ID" as the string "x", then "id" as 2. Every reader
// resolves to the final 2, so the wrong-typed middle occurrence never surfaces. bruto gives the
// raw text "2".
TEST(Objeto, UltimaOcorrenciaVence) {
  comObjeto(R"({"method":"a","Method":"b","METHOD":"c","id":1,"ID":"x","id":2})", [](const json::Objeto& o) {
    std::string m, id;
    EXPECT_FALSE(o.texto("method", m));
    EXPECT_EQ(m, "c");
    o.bruto("id", id);
    EXPECT_EQ(id, "2");
    const json::Valor* v = o.membro("Id");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->bruto(), "2");
    EXPECT_EQ(o.membro("nada"), nullptr);
    auto u = o.ultimo("Id");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->bruto(), "2");
    EXPECT_FALSE(o.ultimo("nada"));
    std::string_view mv;
    EXPECT_FALSE(o.texto("method", mv));
    EXPECT_EQ(mv, "c");
  });
  // A later null leaves the text the earlier occurrence gave; the plain
  // lookup gives the null itself.
  comObjeto(R"({"m":"a","m":null})", [](const json::Objeto& o) {
    std::string m;
    EXPECT_FALSE(o.texto("m", m));
    EXPECT_EQ(m, "a");
    // mv starts as "antes" to show that the view reader writes the earlier "a" instead of keeping
    // the old view or clearing it.
    std::string_view mv = "antes";
    EXPECT_FALSE(o.texto("m", mv));
    EXPECT_EQ(mv, "a");
    // Unlike texto, ultimo does not skip a null. It returns the last occurrence itself, which
    // nulo() reports.
    auto u = o.ultimo("m");
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->nulo());
  });
}

// Each typed reader gets a non-default destination (t0, true, 7, {"x"}), so any write, even a
// reset to default, would show.
TEST(Objeto, NullDeixaODestinoIntacto) {
  comObjeto(R"({"t":null,"b":null,"i":null,"l":null,"r":null})", [](const json::Objeto& o) {
    std::string t = "t0";
    bool b = true;
    int64_t i = 7;
    std::vector<std::string> l = {"x"};
    EXPECT_FALSE(o.texto("t", t));
    EXPECT_FALSE(o.booleano("b", b));
    EXPECT_FALSE(o.inteiro("i", i));
    EXPECT_FALSE(o.textos("l", l));
    EXPECT_EQ(t, "t0");
    EXPECT_TRUE(b);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(l, std::vector<std::string>{"x"});
    // The raw reader keeps the four characters of null.
    std::string r;
    // bruto, unlike the typed readers, writes both on null and on absence. It writes the text
    // "null" in the first case and replaces "velho" with an empty string in the second.
    o.bruto("r", r);
    EXPECT_EQ(r, "null");
    std::string ausente = "velho";
    o.bruto("ausente", ausente);
    EXPECT_EQ(ausente, "") << "the raw reader gives empty text for a missing member";
    bool presente = true;
    std::string ot;
    // The overloads with a presence flag clear it to false for a null member, while the value
    // destination stays untouched.
    EXPECT_FALSE(o.texto("t", ot, presente));
    EXPECT_FALSE(presente);
    presente = true;
    bool ob = false;
    EXPECT_FALSE(o.booleano("b", ob, presente));
    EXPECT_FALSE(presente);
  });
}

// The presence flag has three outcomes. It is set true for a present value, even an empty string
// or false. It is left alone for a missing member. It is cleared when the last occurrence is null.
TEST(Objeto, OpcionaisDistinguemAusenteDeVazio) {
  comObjeto(R"({"vazio":"","sim":false,"depois":"x","depois":null})", [](const json::Objeto& o) {
    std::string s = "?";
    bool presente = false;
    EXPECT_FALSE(o.texto("vazio", s, presente));
    EXPECT_TRUE(presente);
    EXPECT_EQ(s, "");
    presente = true;
    EXPECT_FALSE(o.texto("falta", s, presente));
    EXPECT_TRUE(presente) << "a missing member leaves `presente` alone";
    bool b = true;
    presente = false;
    EXPECT_FALSE(o.booleano("sim", b, presente));
    EXPECT_TRUE(presente);
    EXPECT_FALSE(b);
    // Like a pointer in Go: a null after a value clears it.
    presente = false;
    // Only presente is checked here. The last "depois" is null, so the earlier "x" no longer
    // counts as present.
    EXPECT_FALSE(o.texto("depois", s, presente));
    EXPECT_FALSE(presente);
  });
}

// Each case picks one reader by letter. Every reader must fail with a message quoting "k", also
// when a well-typed occurrence of the name, in any case, comes before or after the bad one.
TEST(Objeto, TipoErradoEmQualquerOcorrenciaFalha) {
  struct Caso {
    std::string json;
    char leitor;  // t texto, v texto como vista, b booleano, i inteiro, l textos, o texto opcional
  };
  const Caso casos[] = {
      {R"({"k":5})", 't'},
      {R"({"k":true})", 't'},
      {R"({"k":{}})", 't'},
      {R"({"k":["a"]})", 't'},
      {R"({"k":5,"k":"a"})", 't'},
      {R"({"k":"a","K":5})", 't'},
      {R"({"k":5,"k":"a"})", 'v'},
      {R"({"k":["a"]})", 'v'},
      {R"({"k":"true"})", 'b'},
      {R"({"k":0})", 'b'},
      {R"({"k":"1"})", 'i'},
      {R"({"k":1.5})", 'i'},
      {R"({"k":1.0})", 'i'},
      {R"({"k":1e3})", 'i'},
      {R"({"k":9223372036854775808})", 'i'},
      {R"({"k":-9223372036854775809})", 'i'},
      {R"({"k":"a"})", 'l'},
      {R"({"k":["a",1]})", 'l'},
      {R"({"k":[["a"]]})", 'l'},
      {R"({"k":{"a":"b"}})", 'l'},
      {R"({"k":1})", 'o'},
  };
  // The integer reader refuses 1.0 and 1e3 although their values are whole, and also the values
  // one past either end of the int64 range.
  for (const auto& c : casos) {
    comObjeto(c.json, [&](const json::Objeto& o) {
      std::string s;
      bool b = false, presente = false;
      int64_t i = 0;
      std::vector<std::string> l;
      base::Erro e;
      switch (c.leitor) {
        case 't': e = o.texto("k", s); break;
        case 'v': {
          std::string_view v;
          e = o.texto("k", v);
          break;
        }
        case 'b': e = o.booleano("k", b); break;
        case 'i': e = o.inteiro("k", i); break;
        case 'l': e = o.textos("k", l); break;
        case 'o': e = o.texto("k", s, presente); break;
      }
      ASSERT_TRUE(e) << c.json << " / " << c.leitor;
      EXPECT_NE(e.mensagem().find("\"k\""), std::string::npos) << e.mensagem();
    });
  }
}

// The documents use "k" but the lookup asks for "K", so every case also exercises case-folded
// matching. Both int64 extremes read exactly, and -0 reads as 0.
TEST(Objeto, Inteiros) {
  struct Caso {
    const char* json;
    int64_t valor;
  };
  const Caso casos[] = {
      {R"({"k":0})", 0},
      {R"({"k":-0})", 0},
      {R"({"k":42})", 42},
      {R"({"k":-17})", -17},
      {R"({"k":9223372036854775807})", INT64_MAX},
      {R"({"k":-9223372036854775808})", INT64_MIN},
  };
  for (const auto& c : casos) {
    comObjeto(c.json, [&](const json::Objeto& o) {
      int64_t i = 99;
      EXPECT_FALSE(o.inteiro("K", i)) << c.json;
      EXPECT_EQ(i, c.valor) << c.json;
    });
  }
}

TEST(Objeto, Textos) {
  comObjeto(R"({"l":["a",null,"\u00e7"],"vazio":[]})", [](const json::Objeto& o) {
    std::vector<std::string> l = {"velho"};
    EXPECT_FALSE(o.textos("l", l));
    EXPECT_EQ(l, (std::vector<std::string>{"a", "", "ç"}));
    EXPECT_FALSE(o.textos("vazio", l));
    EXPECT_TRUE(l.empty());
  });
}

// Members never asked for, nested containers included, do not make the lookup of "jsonrpc" fail.
TEST(Objeto, MembroDesconhecidoEIgnorado) {
  comObjeto(R"({"extra":{"x":[1,2]},"jsonrpc":"2.0","outro":5})", [](const json::Objeto& o) {
    std::string v;
    EXPECT_FALSE(o.texto("jsonrpc", v));
    EXPECT_EQ(v, "2.0");
  });
}

}  // namespace
