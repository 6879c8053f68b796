// Outbound HTTP(S) through libcurl, loaded on the first request. Redirects are followed here (not by
// curl) so credentials can be withheld from another origin.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/http_header.h"
#include "internal/base/url.h"  // IsLoopbackHTTPURL and the URL helpers

namespace tavoro::base {

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  // Sent as given; only Host and Content-Length are added (no Accept, User-Agent, Expect or
  // Content-Type).
  HeaderList headers{};
  std::string body{};
  // Covers the whole exchange, redirects and body included; zero means no limit.
  std::chrono::milliseconds timeout{15000};
  // When false a 3xx comes back as it is.
  bool follow_redirects = true;
  // Largest response body accepted; zero means no limit. A longer body fails a 2xx reply
  // (ErrResponseBodyTooLarge); any other reply comes back with its body cut at this length.
  size_t max_body = size_t{64} << 20;
  // A streamed reply: `on_response` sees the final reply's status and headers before its body; when it
  // returns true the body goes to `on_body` piece by piece (HttpResponse::body stays empty), else it is
  // collected as usual. An error from on_body ends the transfer and is its cause. max_body still
  // applies.
  std::function<bool(int status, const HeaderList& headers)> on_response{};
  std::function<Status(std::string_view piece)> on_body{};
  // With on_response: the most kept of a body that is not streamed (a redirect's, or a reply that
  // on_response declined), cut there as max_body cuts; zero: max_body applies.
  size_t max_unstreamed_body = 0;
  // A streamed request body, used instead of `body`: puts at most buffer.size() bytes into the buffer
  // and returns how many, 0 at the end; an error ends the request and is its cause. A streamed body is
  // never sent twice: a redirect reply comes back as it is.
  std::function<Result<size_t>(std::span<char> buffer)> body_reader{};
  // The streamed body's length; -1: unknown (sent chunked).
  int64_t body_length = -1;
  // Asked about each redirect's target (absolute) before it is followed; an error ends the request,
  // is its cause, and nothing is sent to that target.
  std::function<Status(std::string_view url)> check_redirect{};
};

struct HttpResponse {
  int status = 0;
  HeaderList headers{};  // of the final response
  std::string body{};
  std::string url{};  // the address that gave this response (after redirects)

  const std::string* Header(std::string_view name) const;
};

// The error of a 2xx reply whose body is over max_body ("response body too large"), found with Is.
const Error& ErrResponseBodyTooLarge();

// Performs the request. Errors read `<Method> "<url>": <reason>` ("Post", "Get", ...; a password in
// the address shows as ***); a cancelled or expired ctx gives its own error as the reason.
// At most 10 requests per call. GET and HEAD follow 301, 302, 303, 307 and 308; any other method
// follows only a 307 or 308 to the first request's origin, repeated with the same method and body,
// and gets every other redirect back as the reply. Authorization, X-Local-Token and Cookie are dropped for good once a
// redirect leads to another scheme, host or port, and X-Local-Token is never sent to an address that
// is not loopback http. Proxies come from the environment, except for loopback hosts (always direct);
// TLS uses the system trust store.
Result<HttpResponse> DoHTTP(const HttpRequest& request, const Context& ctx = Context::Background());

}  // namespace tavoro::base
