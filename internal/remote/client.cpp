/*
 * Sends the client's JSON calls over HTTP and turns the outcome into a value or an error. A call
 * collects its query, hands method, path and optional body to doJSON, and decodes the text it gets
 * back. doJSON reads the address, key and timeout from the public fields at each call, so a change
 * to them counts from the next call on. A reply outside 2xx becomes an APIError through
 * replyError, and isUnknownRoute404 can later pick out one kind of it by status and text.
 */
#include "internal/remote/client.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/base/http_client.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/i18n/i18n.h"
#include "internal/remote/record_codec.h"

namespace tavoro::remote {

namespace json = base::json;

namespace {

// 16 * 1,048,576 = 16,777,216 bytes. A longer failed reply keeps its status and the text up to
// this length.
constexpr size_t kMaxReplyBytes = size_t{16} << 20;

// Blanks go first, because they would hide the slashes before them: "  host/tavoro//  " becomes
// "host/tavoro". Request paths start with "/", so a slash left at the end would be doubled. "  /
// " gives an empty string.
std::string trimServerURL(std::string_view url) {
  std::string_view trimmed = base::TrimSpace(url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::string replyMessage(std::string_view body) {
  std::string trimmed(base::TrimSpace(body));
  auto parsed = json::Parse(trimmed);
  if (!parsed || !parsed->IsObject()) return trimmed;
  const json::Value* error = parsed->Get("error");
  const json::Value* message = parsed->Get("message");
  // An absent or null member is acceptable, but one of another kind makes the whole body the
  // message, even beside a usable text: {"error":42,"message":"x"} is returned as it stands.
  auto text_or_null = [](const json::Value* v) { return v == nullptr || v->IsNull() || v->IsString(); };
  if (!text_or_null(error) || !text_or_null(message)) return trimmed;
  if (error != nullptr && error->IsString() && !error->AsString().empty()) return error->AsString();
  if (message != nullptr && message->IsString() && !message->AsString().empty()) return message->AsString();
  return trimmed;
}

}  // namespace

std::string APIError::Text() const {
  if (Message.empty()) return fmt::format("remote API error ({})", StatusCode);
  return fmt::format("remote API error ({}): {}", StatusCode, Message);
}

base::Error replyError(int64_t status, std::string_view body) { return NewAPIError(status, replyMessage(body)); }

base::Error NewAPIError(int64_t status, std::string message) {
  APIError detail{status, std::move(message)};
  // Text() reads Message, so it has to run before detail is moved away.
  std::string text = detail.Text();
  return base::Error::WithDetail(std::move(text), std::move(detail));
}

const base::Error& ErrServerURLNotConfigured() {
  // Created on first use and never deleted, so the reference stays valid even while other statics
  // are destroyed at exit.
  static const base::Error& err = *new base::Error(base::Error::Sentinel("server_url is not configured"));
  return err;
}

std::string encodeQuery(const Query& query) {
  Query sorted = query;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : sorted) {
    // Testing out is enough: after the first pair it holds at least "=", even if key and value
    // were both empty.
    if (!out.empty()) out += '&';
    out += base::QueryEscape(key);
    out += '=';
    out += base::QueryEscape(value);
  }
  return out;
}

Client NewClient(const config::Config& cfg) {
  Client client;
  client.ServerURL = trimServerURL(cfg.ServerURL);
  client.APIKey = std::string(base::TrimSpace(cfg.APIKey));
  client.HTTPClient = HTTPClientOptions{kDefaultHTTPTimeout};
  client.cfg = cfg;
  return client;
}

// Trims again because ServerURL is public and may have been set by hand after NewClient.
std::string Client::baseURL() const { return trimServerURL(ServerURL); }

base::Result<std::string> Client::doJSON(const base::Context& ctx, std::string_view method, std::string_view path,
                                         const Query& query, const json::Value* request) const {
  // path is appended as it is, so it must start with "/" and already be escaped. A null request
  // means no body and no Content-Type.
  const std::string base_url = baseURL();
  if (base_url.empty()) return base::Fail(ErrServerURLNotConfigured());

  base::HttpRequest http;
  http.method = std::string(method);
  http.url = base_url + std::string(path);
  if (!query.empty()) http.url += "?" + encodeQuery(query);
  http.headers.emplace_back("Accept", "application/json");
  if (request != nullptr) {
    http.body = json::Write(*request);
    http.headers.emplace_back("Content-Type", "application/json");
  }
  if (!APIKey.empty()) http.headers.emplace_back("Authorization", "Bearer " + APIKey);
  // Only an absent HTTPClient gets the default; a present one passes its Timeout on, zero
  // included.
  http.timeout = HTTPClient ? HTTPClient->Timeout : kDefaultHTTPTimeout;
  http.max_body = kMaxReplyBytes;

  auto reply = base::DoHTTP(http, ctx);
  // Passed on without an APIError detail, which lets callers tell a failed transport from a server
  // that answered with a failure.
  if (!reply) return base::Fail(reply.error());
  // 204 is a success with an empty body; a redirect status that DoHTTP hands back is a failure
  // like 4xx and 5xx.
  if (reply->status < 200 || reply->status > 299) {
    return base::Fail(replyError(reply->status, reply->body));
  }
  return std::move(reply->body);
}

bool isUnknownRoute404(const base::Error& err) {
  const APIError* api = base::As<APIError>(err);
  // The status alone is not enough, since a missing session is a 404 too.
  return api != nullptr && api->StatusCode == 404 &&
         base::ToLower(api->Message).find("unknown api route") != std::string::npos;
}

base::Error serverUpgradeError() {
  return NewAPIError(
      501, i18n::Pick("当前连接的云端服务端 (v0.1.0) 尚未部署远程删除/公开外链接口，请升级部署 halvoren 后使用",
                      "The connected cloud server (v0.1.0) does not support remote delete or public "
                      "share link endpoints yet. Please upgrade halvoren first."));
}

base::Result<HealthResponse> Client::GetHealth(const base::Context& ctx) const {
  auto body = doJSON(ctx, "GET", "/api/health", {}, nullptr);
  if (!body) return base::Fail(body.error());
  return codec::decodeBody<HealthResponse>(*body);
}

base::Result<AuthMeResponse> Client::GetAuthMe(const base::Context& ctx) const {
  auto body = doJSON(ctx, "GET", "/api/auth/me", {}, nullptr);
  if (!body) return base::Fail(body.error());
  return codec::decodeBody<AuthMeResponse>(*body);
}

base::Result<json::Object> Client::GetDashboardOverview(const base::Context& ctx, int64_t days,
                                                        std::string_view start_date, std::string_view end_date,
                                                        std::optional<int64_t> tz_offset, bool mine_only) const {
  Query query;
  // Zero or negative days are left out, so the server applies its own range.
  if (days > 0) query.emplace_back("days", std::to_string(days));
  if (auto start = base::TrimSpace(start_date); !start.empty()) query.emplace_back("start_date", std::string(start));
  if (auto end = base::TrimSpace(end_date); !end.empty()) query.emplace_back("end_date", std::string(end));
  // The optional separates "not given" from an offset of 0, which is sent. The same number goes
  // out under both names.
  if (tz_offset) {
    query.emplace_back("tz_offset", std::to_string(*tz_offset));
    query.emplace_back("tz_offset_min", std::to_string(*tz_offset));
  }
  if (mine_only) query.emplace_back("mine_only", "1");
  auto body = doJSON(ctx, "GET", "/api/v1/dashboard/overview", query, nullptr);
  if (!body) return base::Fail(body.error());
  // Checked before parsing, because blank text is not valid JSON and would come back as an error.
  if (base::TrimSpace(*body).empty()) return json::Object{};
  auto parsed = json::Parse(*body);
  if (!parsed) return base::Fail(parsed.error());
  if (parsed->IsNull()) return json::Object{};
  if (!parsed->IsObject()) return base::Fail(base::Error("dashboard overview reply is not a JSON object"));
  return std::move(parsed->AsObject());
}

}  // namespace tavoro::remote
