#include "internal/base/http_client.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "internal/base/curl_api.h"
#include "internal/base/text.h"

namespace tavoro::base {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 10;

// "POST" -> "Post", as the original program names the operation in its errors.
std::string errorOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method.substr(0, 1));
  op += ToLowerASCII(method.substr(1));
  return op;
}

// "http://user:secret@host/" -> "http://user:***@host/".
std::string stripPassword(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  size_t colon = url.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, colon + 1));
  out += "***";
  out += url.substr(at);
  return out;
}

// `<Op> "<url>": <cause>` with the cause reachable.
Error requestError(std::string_view method, std::string_view url, Error cause) {
  return Wrapf(std::move(cause), "{} {}", errorOp(method), Quote(stripPassword(url)));
}

bool methodSendsEmptyBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// A GET or HEAD without a body only reads; everything else carries data or changes the server.
bool readsOnly(const std::string& method, const std::string* body) {
  return (method == "GET" || method == "HEAD") && body == nullptr;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that carry credentials of the first origin.
bool isCredentialHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"authorization", "x-local-token", "cookie", "cookie2"};
  std::string lower = ToLowerASCII(name);
  for (std::string_view n : kNames) {
    if (lower == n) return true;
  }
  return false;
}

void eraseHeaders(HeaderList& headers, bool (*match)(std::string_view)) {
  std::erase_if(headers, [match](const auto& kv) { return match(kv.first); });
}

std::string defaultPort(const URL& u) {
  if (!u.port.empty()) return u.port;
  return u.scheme == "https" ? "443" : "80";
}

bool sameOrigin(const URL& a, const URL& b) {
  return a.scheme == b.scheme && ToLowerASCII(a.host) == ToLowerASCII(b.host) &&
         defaultPort(a) == defaultPort(b);
}

// The strerror text in the original's lower-case form ("connection refused").
std::string errnoText(long err) {
  std::string text = std::strerror(static_cast<int>(err));
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

class EasyHandle {
 public:
  explicit EasyHandle(const CurlApi& api) : api_(api), handle_(api.easy_init()) {}
  ~EasyHandle() {
    if (handle_ != nullptr) api_.easy_cleanup(handle_);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  CURL* get() const { return handle_; }

 private:
  const CurlApi& api_;
  CURL* handle_;
};

class HeaderSlist {
 public:
  explicit HeaderSlist(const CurlApi& api) : api_(api) {}
  ~HeaderSlist() { api_.slist_free_all(list_); }
  HeaderSlist(const HeaderSlist&) = delete;
  HeaderSlist& operator=(const HeaderSlist&) = delete;
  bool Append(const std::string& line) {
    curl_slist* next = api_.slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  const CurlApi& api_;
  curl_slist* list_ = nullptr;
};

// One exchange with curl: what the callbacks collect.
struct Exchange {
  const Context* ctx = nullptr;
  size_t max_body = 0;
  bool body_too_large = false;
  bool headers_done = false;
  int status = 0;  // from the latest status line
  HeaderList headers;
  std::string body;
  // Streaming: the caller's reader and callbacks, bytes seen and their error.
  const HttpRequest* request = nullptr;
  bool follow_redirects = false;  // this hop's 3xx with a Location is not the final reply
  bool decided = false;           // whether the reply's body streams has been settled
  bool streaming = false;         // the body goes to request->on_body
  size_t received = 0;
  std::optional<Error> callback_error;  // from body_reader or on_body
};

// Settles, once per reply, whether its body is streamed: only a final reply is offered to on_response.
void decideStreaming(Exchange& ex) {
  if (ex.decided) return;
  ex.decided = true;
  if (!ex.request->on_response) return;
  const std::string* location = FindHeader(ex.headers, "Location");
  const bool followed = ex.follow_redirects && isRedirect(ex.status) && location != nullptr && !location->empty();
  if (!followed) ex.streaming = ex.request->on_response(ex.status, ex.headers);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) reply came before, or this is the first.
    ex->headers.clear();
    ex->headers_done = false;
    ex->status = 0;
    if (size_t space = line.find(' '); space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), ex->status);
    }
  } else if (line.empty()) {
    ex->headers_done = true;
  } else if ((line[0] == ' ' || line[0] == '\t') && !ex->headers.empty()) {
    ex->headers.back().second += ' ';
    ex->headers.back().second += trimOWS(line);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    ex->headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(trimOWS(line.substr(colon + 1))));
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  decideStreaming(*ex);
  const size_t unstreamed_cap = ex->request->max_unstreamed_body;
  const size_t cap = !ex->streaming && unstreamed_cap > 0 ? unstreamed_cap : ex->max_body;
  if (cap > 0 && ex->received + n > cap) {
    // Keep what fits: an error reply is still reported with its status and the cut text.
    if (!ex->streaming) ex->body.append(data, cap - ex->body.size());
    ex->body_too_large = true;
    return 0;  // any short count aborts the transfer
  }
  ex->received += n;
  if (ex->streaming) {
    if (auto st = ex->request->on_body(std::string_view(data, n)); !st) {
      ex->callback_error = st.error();
      return 0;
    }
    return n;
  }
  ex->body.append(data, n);
  return n;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  auto n = ex->request->body_reader(std::span<char>(buffer, size * count));
  if (!n) {
    ex->callback_error = n.error();
    return CURL_READFUNC_ABORT;
  }
  return std::min(*n, size * count);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->ctx->Done() ? 1 : 0;
}

// `reference` resolved against `base` as curl resolves a Location; nothing when it cannot be.
std::optional<std::string> resolveReference(const CurlApi& api, const std::string& base, const std::string& reference) {
  CURLU* handle = api.url();
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> resolved;
  char* text = nullptr;
  if (api.url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      api.url_set(handle, CURLUPART_URL, reference.c_str(), CURLU_ALLOW_SPACE) == CURLUE_OK &&
      api.url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = std::string(text);
  }
  api.free(text);
  api.url_cleanup(handle);
  return resolved;
}

struct Hop {
  std::string method;
  std::string url;
  HeaderList headers;
  const std::string* body = nullptr;  // nullptr: no body
  bool streamed_body = false;         // the request's body_reader gives the body
  bool loopback = false;              // the host is the loopback interface
};

struct HopReply {
  int status = 0;
  HeaderList headers;
  std::string body;
  std::optional<std::string> redirect_url;  // resolved by curl against the request URL
  bool decided = false;                     // on_response was asked (or the reply could not be final)
};

struct Deadline {
  Clock::time_point at = Clock::time_point::max();
  bool from_context = false;  // the context's deadline comes first
};

class Client {
 public:
  Client(const CurlApi& api, const HttpRequest& request, const Context& ctx)
      : api_(api), request_(request), ctx_(ctx), easy_(api) {}

  Result<HttpResponse> Run();

 private:
  Error fail(std::string_view url, Error cause) const {
    return requestError(request_.method, url, std::move(cause));
  }
  Deadline deadline() const;
  Result<HopReply> perform(const Hop& hop, const Deadline& deadline);
  Error transferError(CURLcode code, const Hop& hop, const Exchange& ex, const Deadline& deadline,
                      const char* detail);
  Error timeoutError(const Exchange& ex, const Deadline& deadline) const;

  template <class T>
  void setopt(CURLoption option, T value) {
    api_.easy_setopt(easy_.get(), option, value);
  }

  const CurlApi& api_;
  const HttpRequest& request_;
  const Context& ctx_;
  EasyHandle easy_;
};

Deadline Client::deadline() const {
  Deadline d;
  auto now = Clock::now();
  if (request_.timeout.count() > 0) d.at = now + request_.timeout;
  if (auto ctx_deadline = ctx_.Deadline()) {
    auto left = *ctx_deadline - std::chrono::system_clock::now();
    auto at = now + std::chrono::duration_cast<Clock::duration>(left);
    if (at <= d.at) {
      d.at = at;
      d.from_context = true;
    }
  }
  return d;
}

Error Client::timeoutError(const Exchange& ex, const Deadline& deadline) const {
  if (deadline.from_context) return ctx_.Err().value_or(ErrDeadlineExceeded());
  constexpr std::string_view kAwaitingHeaders =
      "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
  constexpr std::string_view kReadingBody =
      "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
  return Error::Tagged(ErrDeadlineExceeded(), std::string(ex.headers_done ? kReadingBody : kAwaitingHeaders));
}

Error Client::transferError(CURLcode code, const Hop& hop, const Exchange& ex, const Deadline& deadline,
                            const char* detail) {
  if (ex.callback_error) return *ex.callback_error;
  if (ex.body_too_large || code == CURLE_FILESIZE_EXCEEDED) return ErrResponseBodyTooLarge();
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    if (auto err = ctx_.Err()) return *err;
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return timeoutError(ex, deadline);
  if (code == CURLE_COULDNT_CONNECT) {
    long os_errno = 0;
    api_.easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_errno);
    auto u = ParseURL(hop.url);
    if (os_errno != 0 && u) {
      // curl does not report the address it tried after a failed connect; the URL's is close.
      URL target = *u;
      target.port = defaultPort(target);
      return Errorf("dial tcp {}: connect: {}", target.HostPort(), errnoText(os_errno));
    }
  }
  if (code == CURLE_COULDNT_RESOLVE_HOST) {
    if (auto u = ParseURL(hop.url)) return Errorf("dial tcp: lookup {}: no such host", u->host);
  }
  if (detail != nullptr && *detail != '\0') return Error(detail);
  return Error(api_.easy_strerror(code));
}

Result<HopReply> Client::perform(const Hop& hop, const Deadline& deadline) {
  Exchange ex;
  ex.ctx = &ctx_;
  ex.max_body = request_.max_body;
  ex.request = &request_;
  ex.follow_redirects = request_.follow_redirects && !hop.streamed_body;
  if (auto err = ctx_.Err()) return Fail(*err);
  long timeout_ms = 0;
  if (deadline.at != Clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now()).count();
    if (left <= 0) return Fail(timeoutError(ex, deadline));
    timeout_ms = static_cast<long>(left);
  }

  HeaderSlist lines(api_);
  bool ok = true;
  for (const auto& [name, value] : hop.headers) {
    // "Name:" would tell curl to drop its own header; "Name;" sends an empty one.
    ok = ok && lines.Append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Suppress what curl would add on its own.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (FindHeader(hop.headers, name) == nullptr) ok = ok && lines.Append(std::string(name) + ":");
  }
  if (!ok) return Fail(Error("out of memory building request headers"));

  api_.easy_reset(easy_.get());
  char detail[CURL_ERROR_SIZE] = {0};
  setopt(CURLOPT_URL, hop.url.c_str());
  setopt(CURLOPT_NOSIGNAL, 1L);
  setopt(CURLOPT_FOLLOWLOCATION, 0L);
  setopt(CURLOPT_ERRORBUFFER, detail);
  setopt(CURLOPT_HTTPHEADER, lines.get());
  setopt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  setopt(CURLOPT_HEADERFUNCTION, &onHeader);
  setopt(CURLOPT_HEADERDATA, static_cast<void*>(&ex));
  setopt(CURLOPT_WRITEFUNCTION, &onBody);
  setopt(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  setopt(CURLOPT_NOPROGRESS, 0L);
  setopt(CURLOPT_XFERINFOFUNCTION, &onProgress);
  setopt(CURLOPT_XFERINFODATA, static_cast<void*>(&ex));
  if (timeout_ms > 0) setopt(CURLOPT_TIMEOUT_MS, timeout_ms);
  // A streamed reply is read in larger pieces than curl's default 16 KiB: fewer reads, callbacks
  // and writes onward.
  if (request_.on_body) setopt(CURLOPT_BUFFERSIZE, 512L * 1024L);
  // curl would send even loopback requests (and the console's token) through a proxy from the
  // environment; the loopback interface is always reached directly.
  if (hop.loopback) setopt(CURLOPT_PROXY, "");

  if (hop.method == "HEAD") {
    setopt(CURLOPT_NOBODY, 1L);
  } else if (hop.streamed_body) {
    setopt(CURLOPT_POST, 1L);
    setopt(CURLOPT_READFUNCTION, &onRead);
    setopt(CURLOPT_READDATA, static_cast<void*>(&ex));
    // Larger pieces than curl's default 64 KiB: fewer callbacks and writes for big transfers.
    setopt(CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    setopt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body_length < 0 ? -1 : request_.body_length));
    if (hop.method != "POST") setopt(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.body != nullptr) {
    setopt(CURLOPT_POSTFIELDS, hop.body->data());
    setopt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    if (hop.method != "POST") setopt(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method != "GET") {
    setopt(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  CURLcode code = api_.easy_perform(easy_.get());
  long status = 0;
  api_.easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  // A body over the cap fails a successful reply (it would be taken for the whole); any other reply
  // comes back with its status and the body cut at the cap.
  const bool cut_error_reply = ex.body_too_large && (status < 200 || status > 299);
  if (code != CURLE_OK && !cut_error_reply) return Fail(transferError(code, hop, ex, deadline, detail));

  HopReply reply;
  reply.status = static_cast<int>(status);
  char* redirect = nullptr;
  if (api_.easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    reply.redirect_url = std::string(redirect);
  } else if (const std::string* location = FindHeader(ex.headers, "Location"); location != nullptr && cut_error_reply) {
    // A transfer ended early (its body cut) leaves curl no redirect address of its own.
    reply.redirect_url = resolveReference(api_, hop.url, *location);
  }
  reply.headers = std::move(ex.headers);
  reply.body = std::move(ex.body);
  reply.decided = ex.decided;
  return reply;
}

Result<HttpResponse> Client::Run() {
  if (easy_.get() == nullptr) return Fail(fail(request_.url, Error("curl_easy_init failed")));
  Hop hop{request_.method.empty() ? "GET" : request_.method, request_.url, request_.headers, nullptr};
  if (request_.body_reader) {
    hop.streamed_body = true;
  } else if (!request_.body.empty() || methodSendsEmptyBody(hop.method)) {
    hop.body = &request_.body;
  }
  // A streamed body cannot be sent twice: a redirect comes back as the reply.
  const bool follow = request_.follow_redirects && !hop.streamed_body;
  const Deadline limit = deadline();
  std::optional<URL> first_url;

  for (int requests = 1;; ++requests) {
    auto url = ParseURL(hop.url);
    if (!url) return Fail(fail(hop.url, url.error()));
    if (url->scheme != "http" && url->scheme != "https") {
      return Fail(fail(hop.url, Errorf("unsupported protocol scheme {}", Quote(url->scheme))));
    }
    if (url->host.empty()) return Fail(fail(hop.url, Error("http: no Host in request URL")));
    hop.loopback = IsLoopbackHostname(url->host);
    if (!first_url) {
      first_url = *url;
    } else if (!sameOrigin(*first_url, *url)) {
      eraseHeaders(hop.headers, isCredentialHeader);
    }
    // The local token is for the loopback console only, whatever the caller passed.
    if (!IsLoopbackHTTPURL(hop.url)) {
      eraseHeaders(hop.headers, [](std::string_view name) { return ToLowerASCII(name) == "x-local-token"; });
    }

    auto reply = perform(hop, limit);
    if (!reply) return Fail(fail(hop.url, reply.error()));

    const std::string* location = FindHeader(reply->headers, "Location");
    if (!follow || !isRedirect(reply->status) || location == nullptr || location->empty()) {
      // A final reply without a body never reached the body callback.
      if (!reply->decided && request_.on_response) (void)request_.on_response(reply->status, reply->headers);
      return HttpResponse{reply->status, std::move(reply->headers), std::move(reply->body), hop.url};
    }
    if (!reply->redirect_url) {
      std::string reason = "cannot be resolved";
      if (auto parsed = ParseURL(*location); !parsed) reason = parsed.error().message();
      return Fail(fail(hop.url, Errorf("failed to parse Location header {}: {}", Quote(*location), reason)));
    }
    // A request that carries data is never turned into another one: a 301/302/303 would become a
    // GET whose success says nothing of the data, and a 307/308 repeats the data only to its own
    // origin. Such a redirect comes back as the reply.
    if (!readsOnly(hop.method, hop.body)) {
      const bool repeatable = reply->status == 307 || reply->status == 308;
      auto target = ParseURL(*reply->redirect_url);
      if (!repeatable || !target || !sameOrigin(*first_url, *target)) {
        return HttpResponse{reply->status, std::move(reply->headers), std::move(reply->body), hop.url};
      }
    }
    if (requests >= kMaxRequests) {
      return Fail(fail(*location, Errorf("stopped after {} redirects", kMaxRequests)));
    }
    if (request_.check_redirect) {
      if (auto allowed = request_.check_redirect(*reply->redirect_url); !allowed) {
        return Fail(fail(*reply->redirect_url, allowed.error()));
      }
    }
    hop.url = std::move(*reply->redirect_url);
  }
}

}  // namespace

const std::string* HttpResponse::Header(std::string_view name) const { return FindHeader(headers, name); }

const Error& ErrResponseBodyTooLarge() {
  static const Error& err = *new Error(Error::Sentinel("response body too large"));
  return err;
}

Result<HttpResponse> DoHTTP(const HttpRequest& request, const Context& ctx) {
  auto fail = [&request](Error cause) {
    return Fail(requestError(request.method, request.url, std::move(cause)));
  };
  if (auto err = ctx.Err()) return fail(*err);
  const std::string& method = request.method;
  if (!method.empty() && !ValidHeaderName(method))
    return fail(Errorf("net/http: invalid method {}", Quote(method)));
  for (const auto& [name, value] : request.headers) {
    if (!ValidHeaderName(name)) return fail(Errorf("net/http: invalid header field name {}", Quote(name)));
    if (!ValidHeaderValue(value))
      return fail(Errorf("net/http: invalid header field value for {}", Quote(name)));
  }
  auto api = SharedCurlApi();
  if (!api) return fail(api.error());
  return Client(**api, request, ctx).Run();
}

}  // namespace tavoro::base
