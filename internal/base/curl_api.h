// libcurl reached through dlopen: the program's start-up does not pay for loading it (and the ~30
// libraries it pulls in) unless a request is made.
#pragma once

#include <curl/curl.h>

#include "internal/base/error.h"

namespace tavoro::base {

// The curl functions the HTTP client uses.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_reset)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* handle);
  CURLUcode (*url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags);
  CURLUcode (*url_get)(CURLU* handle, CURLUPart what, char** part, unsigned int flags);
  void (*free)(void* p);
};

// Loads library_name and resolves the table; no global initialisation. Errors read
// "load libcurl: <dlerror>".
Result<CurlApi> OpenCurlApi(const char* library_name);

// The process-wide table from the system libcurl ("libcurl.so.4"), loaded and globally initialised once
// (thread-safe); a failure is remembered.
Result<const CurlApi*> SharedCurlApi();

}  // namespace tavoro::base
