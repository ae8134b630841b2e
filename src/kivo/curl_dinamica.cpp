/*
 * Loads libcurl at run time with dlopen and fills a FuncoesCurl table with the functions the HTTP
 * client calls. The first call to curl() runs carregar through a function-local static, so
 * loading, symbol lookup and curl_global_init happen once per process. Every later call returns
 * the same table, or the same failure with the same reason, because a failed load is never tried
 * again.
 */
#include "kivo/curl_dinamica.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace kivo {

namespace {

// The outcome of the single load: the table, whether it may be handed out, and the first reason it
// may not.
struct Carregada {
  FuncoesCurl f{};
  bool ok = false;
  std::string motivo;
};

// Casts dlsym's result to the pointer type F. Only the first missing symbol is recorded, because a
// reason already set is never overwritten.
template <class F>
bool achar(void* lib, const char* nome, F& destino, std::string& motivo) {
  destino = reinterpret_cast<F>(::dlsym(lib, nome));
  if (destino == nullptr && motivo.empty()) motivo = std::string("símbolo ausente: ") + nome;
  return destino != nullptr;
}

Carregada carregar() {
  Carregada c;
  // RTLD_LOCAL keeps libcurl's symbols (and OpenSSL's, through it) out of the
  // global namespace; the library stays loaded until the process ends.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* e = ::dlerror();
    c.motivo = e != nullptr ? e : "dlopen falhou";
    return c;
  }
  FuncoesCurl& f = c.f;
  // The && chain stops at the first symbol not found and leaves the later pointers null; that
  // table is never handed out, because c.ok stays false.
  bool ok = achar(lib, "curl_easy_init", f.easy_init, c.motivo) &&
            achar(lib, "curl_easy_cleanup", f.easy_cleanup, c.motivo) &&
            achar(lib, "curl_easy_reset", f.easy_reset, c.motivo) &&
            achar(lib, "curl_easy_setopt", f.easy_setopt, c.motivo) &&
            achar(lib, "curl_easy_getinfo", f.easy_getinfo, c.motivo) &&
            achar(lib, "curl_easy_strerror", f.easy_strerror, c.motivo) &&
            achar(lib, "curl_multi_init", f.multi_init, c.motivo) &&
            achar(lib, "curl_multi_cleanup", f.multi_cleanup, c.motivo) &&
            achar(lib, "curl_multi_add_handle", f.multi_add_handle, c.motivo) &&
            achar(lib, "curl_multi_remove_handle", f.multi_remove_handle, c.motivo) &&
            achar(lib, "curl_multi_perform", f.multi_perform, c.motivo) &&
            achar(lib, "curl_multi_poll", f.multi_poll, c.motivo) &&
            achar(lib, "curl_multi_info_read", f.multi_info_read, c.motivo) &&
            achar(lib, "curl_multi_strerror", f.multi_strerror, c.motivo) &&
            achar(lib, "curl_slist_append", f.slist_append, c.motivo) &&
            achar(lib, "curl_slist_free_all", f.slist_free_all, c.motivo);
  // curl_global_init is needed only here, so it stays out of the table; it runs only after every
  // other symbol was found.
  decltype(&curl_global_init) global_init = nullptr;
  ok = ok && achar(lib, "curl_global_init", global_init, c.motivo);
  // A non-OK result from global initialisation fails the whole load, even though every symbol
  // resolved.
  if (ok && global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    ok = false;
    c.motivo = "curl_global_init falhou";
  }
  c.ok = ok;
  return c;
}

}  // namespace

const FuncoesCurl* curl(base::Erro* erro) {
  static const Carregada c = carregar();  // thread-safe, once
  // The reason is the one recorded at load time, so every failing call reports the same message.
  if (!c.ok) {
    if (erro != nullptr) *erro = base::Erro::novo("libcurl indisponível: " + c.motivo);
    return nullptr;
  }
  return &c.f;
}

}  // namespace kivo
