/*
 * Loads libcurl at run time with dlopen, binds the functions the program uses into one static
 * CurlApi table, and starts the library. Curl() runs Load() under std::call_once. Every caller,
 * from any thread, gets the same stored result: the table's address or the first attempt's error,
 * which later calls return again without retrying.
 */
#include "http/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace quarrix::http {
namespace {

// The soname of the libcurl ABI the headers describe.
constexpr const char* kLibrary = "libcurl.so.4";

// Looks up `name` in `lib` and stores it in `out`, cast to that member's pointer type. On a miss
// it records the name in `missing` and returns false.
template <class Fn>
bool Bind(void* lib, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (!out) missing = name;
  return out != nullptr;
}

// Binds every function the library calls; names the first one missing.
bool BindAll(void* lib, CurlApi& api, std::string& missing) {
  // The && chain stops at the first name not found, so `missing` holds that name and the members
  // after it stay unbound.
  return Bind(lib, "curl_global_init", api.global_init, missing) &&
         Bind(lib, "curl_easy_init", api.easy_init, missing) &&
         Bind(lib, "curl_easy_setopt", api.easy_setopt, missing) &&
         Bind(lib, "curl_easy_getinfo", api.easy_getinfo, missing) &&
         Bind(lib, "curl_easy_pause", api.easy_pause, missing) &&
         Bind(lib, "curl_easy_cleanup", api.easy_cleanup, missing) &&
         Bind(lib, "curl_easy_strerror", api.easy_strerror, missing) &&
         Bind(lib, "curl_multi_init", api.multi_init, missing) &&
         Bind(lib, "curl_multi_add_handle", api.multi_add_handle, missing) &&
         Bind(lib, "curl_multi_remove_handle", api.multi_remove_handle, missing) &&
         Bind(lib, "curl_multi_perform", api.multi_perform, missing) &&
         Bind(lib, "curl_multi_poll", api.multi_poll, missing) &&
         Bind(lib, "curl_multi_info_read", api.multi_info_read, missing) &&
         Bind(lib, "curl_multi_cleanup", api.multi_cleanup, missing) &&
         Bind(lib, "curl_multi_strerror", api.multi_strerror, missing) &&
         Bind(lib, "curl_share_init", api.share_init, missing) &&
         Bind(lib, "curl_share_setopt", api.share_setopt, missing) &&
         Bind(lib, "curl_share_cleanup", api.share_cleanup, missing) &&
         Bind(lib, "curl_slist_append", api.slist_append, missing) &&
         Bind(lib, "curl_slist_free_all", api.slist_free_all, missing);
}

Result<const CurlApi*> Load() {
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return Fail(std::string("http: cannot load ") + kLibrary + ": " + dlerror());
  // The one table for the process; Load is reached only through the call_once in Curl(), so the
  // table is filled once.
  static CurlApi api;
  std::string missing;
  if (!BindAll(lib, api, missing)) return Fail(std::string("http: ") + kLibrary + " lacks " + missing);
  // Searched in libcurl's own dependencies; optional.
  api.ssl_alpn_selected = reinterpret_cast<decltype(api.ssl_alpn_selected)>(
      dlsym(lib, "SSL_get0_alpn_selected"));
  // global_init runs only once every required symbol is bound. If it fails, the error is returned
  // and the table is not handed out.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail("http: libcurl did not start");
  // The library stays loaded for the life of the process.
  return &api;
}

}  // namespace

Result<const CurlApi*> Curl() {
  static std::once_flag once;
  static Result<const CurlApi*> loaded = Fail("http: libcurl not loaded");
  std::call_once(once, [] { loaded = Load(); });
  return loaded;
}

}  // namespace quarrix::http
