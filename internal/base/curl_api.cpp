/*
 * Loads libcurl at run time and fills a table of its functions. OpenCurlApi does the loading and
 * lookup for a named library; SharedCurlApi runs it once for the process, adds curl's global
 * initialisation and hands out a pointer to the one table, or the remembered error.
 */
#include "internal/base/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace tavoro::base {
namespace {

// dlerror clears its message when read and may return null, so it is read once.
Error loadError() {
  const char* reason = dlerror();
  return Errorf("load libcurl: {}", reason ? reason : "unknown error");
}

template <class Fn>
bool resolve(void* library, const char* symbol, Fn& out) {
  void* address = dlsym(library, symbol);
  if (address == nullptr) return false;
  out = reinterpret_cast<Fn>(address);
  return true;
}

#ifdef __APPLE__
constexpr char kCurlLibrary[] = "/usr/lib/libcurl.4.dylib";
#else
constexpr char kCurlLibrary[] = "libcurl.so.4";
#endif

}  // namespace

Result<CurlApi> OpenCurlApi(const char* library_name) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
  void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(loadError());
  CurlApi api{};
  // The chain stops at the first missing symbol, so dlerror still describes that one.
  bool ok = resolve(library, "curl_global_init", api.global_init) &&
            resolve(library, "curl_easy_init", api.easy_init) &&
            resolve(library, "curl_easy_setopt", api.easy_setopt) &&
            resolve(library, "curl_easy_perform", api.easy_perform) &&
            resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
            resolve(library, "curl_easy_reset", api.easy_reset) &&
            resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
            resolve(library, "curl_easy_strerror", api.easy_strerror) &&
            resolve(library, "curl_slist_append", api.slist_append) &&
            resolve(library, "curl_slist_free_all", api.slist_free_all) && resolve(library, "curl_url", api.url) &&
            resolve(library, "curl_url_cleanup", api.url_cleanup) && resolve(library, "curl_url_set", api.url_set) &&
            resolve(library, "curl_url_get", api.url_get) && resolve(library, "curl_free", api.free);
  if (!ok) {
    // Read before dlclose, which can replace the message.
    Error err = loadError();
    dlclose(library);
    return Fail(std::move(err));
  }
  // Kept loaded for the life of the process: curl has no safe unload once used.
  return api;
}

Result<const CurlApi*> SharedCurlApi() {
  static std::once_flag once;
  static Result<CurlApi> shared = Fail(Error("load libcurl: not attempted"));
  std::call_once(once, [] {
    shared = OpenCurlApi(kCurlLibrary);
    if (!shared) return;
    if (CURLcode code = shared->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      shared = Fail(Errorf("load libcurl: curl_global_init failed ({})", static_cast<int>(code)));
    }
  });
  // call_once has finished by now for any thread that gets here, so shared is read without a lock.
  if (!shared) return Fail(shared.error());
  return &*shared;
}

}  // namespace tavoro::base
