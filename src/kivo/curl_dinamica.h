#pragma once
// libcurl, loaded on the first exchange instead of at program start. Loading
// and relocating libcurl and the thirty-odd libraries it brings costs several
// milliseconds and megabytes; the server starts at every editor launch and
// answers `initialize` and `tools/list` without ever needing them.
#include <curl/curl.h>

#include "base/erro.h"

namespace kivo {

struct FuncoesCurl {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// libcurl loaded and globally initialised, once for the process (thread-safe).
// Null when it cannot be loaded; `erro` (when given) then says why.
const FuncoesCurl* curl(base::Erro* erro = nullptr);

}  // namespace kivo
