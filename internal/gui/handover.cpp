#include "internal/gui/handover.h"

#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/gui/security.h"

namespace tavoro::gui {

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{350};
constexpr std::chrono::milliseconds kDeepLinkTimeout{5000};
constexpr std::chrono::milliseconds kOpenWindowTimeout{1000};
constexpr std::chrono::milliseconds kQuitTimeout{500};
constexpr size_t kProbeReplyLimit = size_t{64} << 10;

std::string baseURL(std::string_view url) {
  std::string_view trimmed = base::TrimSpace(url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

// The local token opens every route of a console: it is sent to nothing but this machine.
base::Result<base::HttpResponse> send(std::string_view url, std::string_view token, std::string method,
                                      std::string_view path, std::string body, std::chrono::milliseconds timeout) {
  const std::string base_url = baseURL(url);
  if (!base::IsLoopbackHTTPURL(base_url)) return base::Fail(base::Error("console address is not loopback http"));
  base::HttpRequest request;
  request.method = std::move(method);
  request.url = base_url + std::string(path);
  request.headers = {{std::string(kTokenHeader), std::string(token)}};
  if (request.method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  request.timeout = timeout;
  request.follow_redirects = false;
  request.max_body = kProbeReplyLimit;
  return base::DoHTTP(request);
}

}  // namespace

DaemonProbe probeLocalDaemon(std::string_view url, std::string_view token) {
  auto reply = send(url, token, "GET", "/api/local/ping", "", kProbeTimeout);
  if (reply && reply->status == 404) reply = send(url, token, "GET", "/api/local/status", "", kProbeTimeout);
  if (!reply || reply->status != 200) return {};
  DaemonProbe probe;
  probe.answered = true;
  if (auto value = base::json::Parse(reply->body)) {
    if (const std::string* version = value->GetString("version")) probe.version = base::TrimSpace(*version);
  }
  return probe;
}

bool postLocalDaemonJSON(std::string_view url, std::string_view token, std::string_view path,
                         const std::map<std::string, std::string>& fields, std::chrono::milliseconds timeout) {
  base::json::Object body;
  for (const auto& [key, value] : fields) body.Set(key, value);
  auto reply = send(url, token, "POST", path, base::json::Write(base::json::Value(std::move(body))), timeout);
  return reply && reply->status >= 200 && reply->status <= 299;
}

bool requestLocalDaemonDeepLink(std::string_view url, std::string_view token, std::string_view link) {
  return postLocalDaemonJSON(url, token, "/api/local/deeplink", {{"url", std::string(base::TrimSpace(link))}},
                             kDeepLinkTimeout);
}

bool requestLocalDaemonOpenWindow(std::string_view url, std::string_view token, std::string_view tab) {
  return postLocalDaemonJSON(url, token, "/api/local/window/open", {{"tab", std::string(base::TrimSpace(tab))}},
                             kOpenWindowTimeout);
}

base::Status requestLocalDaemonQuit(std::string_view url, std::string_view token) {
  auto reply = send(url, token, "POST", "/api/local/quit", "{}", kQuitTimeout);
  if (!reply) return base::Fail(reply.error());
  return {};
}

}  // namespace tavoro::gui
