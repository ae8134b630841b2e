/*
 * Pairs single request lines with the exact answer a server that has not seen `initialize` must
 * write, for comparing output byte for byte. Each entry is one whole line, so any answer it causes
 * is that line's alone. The cases cover blank input, notifications, each JSON-RPC error code the
 * loop produces, how ids are echoed, and member-name and duplicate-member handling.
 */
#pragma once
// Single request lines and the exact bytes the server answers with (empty: no
// answer at all), for a server that has not seen `initialize`. Shared by the
// in-process loop tests and the tests of the built program.
#include <string>

namespace teste {

struct CasoDeLinha {
  // One complete request line as the server receives it.
  std::string entrada;
  // Compared exactly, so member order, spacing and escaping all matter.
  std::string saida;
};

inline const CasoDeLinha kCasosDeUmaLinha[] = {
    {"", ""},
    {" \t ", ""},
    {R"({"jsonrpc":"2.0","method":"ping"})", ""},
    {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", ""},
    {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
    {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", R"({"jsonrpc":"2.0","id":0,"result":{}})"},
    {R"({"jsonrpc":"2.0","id":7,"method":"notifications/initialized"})", R"({"jsonrpc":"2.0","id":7})"},
    {R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"jsonrpc precisa ser \"2.0\""}})"},
    {R"({"id":1,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"jsonrpc precisa ser \"2.0\""}})"},
    {R"({"jsonrpc":"1.0","method":"ping"})", ""},
    {R"({"jsonrpc":2.0,"id":1,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"mensagem ilegível"}})"},
    {R"({"jsonrpc":"2.0","id":3,"method":5})",
     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"mensagem ilegível"}})"},
    {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"mensagem ilegível"}})"},
    {"42", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"mensagem ilegível"}})"},
    {"{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"mensagem ilegível"}})"},
    {R"({"jsonrpc":"2.0","id":"a","method":"Ping"})",
     R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"método desconhecido: \"Ping\""}})"},
    {R"({"jsonrpc":"2.0","id":"a"})",
     R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"método desconhecido: \"\""}})"},
    {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"chame `initialize` primeiro"}})"},
    {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"chame `initialize` primeiro"}})"},
    {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
    {R"({"jsonrpc":"2.0","id":"a<b","method":"ping"})", R"({"jsonrpc":"2.0","id":"a\u003cb","result":{}})"},
    {R"({"jsonrpc":"2.0","id":{ "k" : [1, 2] },"method":"ping"})",
     R"({"jsonrpc":"2.0","id":{"k":[1,2]},"result":{}})"},
    {R"({"JSONRPC":"2.0","ID":1,"METHOD":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
    {R"({"jsonrpc":"2.0","id":1,"method":"ping","method":"initialize","method":"ping"})",
     R"({"jsonrpc":"2.0","id":1,"result":{}})"},
    {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1,2]})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
    {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":5})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"parâmetros ilegíveis"}})"},
};

}  // namespace teste
