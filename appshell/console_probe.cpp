/*
 * Sends short blocking requests to a local console to learn whether it is alive or to ask it to
 * quit. Both paths build their request in consoleRequest, which refuses an address that is not an
 * accepted console URL before the token is attached. ProbeBackendPing runs on top of
 * ProbeLocalEndpoint and reads status and version out of its reply.
 */
#include "appshell/console_probe.h"

#include <chrono>

#include "appshell/local_gui_config.h"
#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/url.h"

namespace tavoro::appshell {
namespace {

using std::chrono::milliseconds;

// The token goes only to a loopback console, and no redirect is followed.
std::optional<base::HttpRequest> consoleRequest(std::string_view method, std::string_view base_url,
                                                std::string_view path, std::string_view token) {
  std::string url = std::string(base_url) + std::string(path);
  // Tested after joining, so the address checked is the very one the request will use.
  if (!IsAcceptedConsoleURL(url) || !base::ParseURL(url)) return std::nullopt;
  base::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.follow_redirects = false;
  if (!token.empty()) request.headers.push_back({"X-Local-Token", std::string(token)});
  return request;
}

}  // namespace

std::optional<ProbeReply> ProbeLocalEndpoint(std::string_view base_url, std::string_view path, std::string_view token) {
  auto request = consoleRequest("GET", base_url, path, token);
  if (!request) return std::nullopt;
  request->timeout = milliseconds(1500);
  // An empty reply means the request was tried and got no answer, unlike none, which means it was
  // not sent at all.
  ProbeReply reply;
  if (auto response = base::DoHTTP(*request)) {
    reply.status = response->status;
    reply.body = std::move(response->body);
  }
  return reply;
}

PingResult ProbeBackendPing(std::string_view base_url, std::string_view token) {
  auto reply = ProbeLocalEndpoint(base_url, "/api/local/ping", token);
  if (!reply || !reply->status) return {};
  const int status = *reply->status;
  // Any 2xx status is enough for alive. A missing body, malformed JSON or an absent version only
  // leaves the version empty.
  if (status >= 200 && status <= 299) {
    PingResult result{.alive = true, .version = ""};
    if (reply->body) {
      if (auto value = base::json::Parse(*reply->body)) {
        if (const std::string* version = value->GetString("version")) {
          result.version = std::string(base::TrimSpace(*version));
        }
      }
    }
    return result;
  }
  if (status == 404) {
    // This is a second request with its own limit, so a ping can take up to about 3 s (1.5 + 1.5).
    auto fallback = ProbeLocalEndpoint(base_url, "/api/local/status", token);
    const bool alive = fallback && fallback->status && *fallback->status >= 200 && *fallback->status <= 299;
    return {.alive = alive, .version = ""};
  }
  return {};
}

void RequestBackendQuit(std::string_view base_url, std::string_view token) {
  auto request = consoleRequest("POST", base_url, "/api/local/quit", token);
  // A refused address ends quietly; the caller is not told whether a request went out.
  if (!request) return;
  request->timeout = milliseconds(1200);
  request->headers.push_back({"Content-Type", "application/json"});
  request->body = "{}";
  (void)base::DoHTTP(*request);
}

}  // namespace tavoro::appshell
