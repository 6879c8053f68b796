#include "internal/gui/reply.h"

#include <string>

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/remote/client.h"

namespace tavoro::gui {

void writeJSON(base::ResponseWriter& w, int status, const base::json::Value& value) {
  writeJSONText(w, status, base::json::Write(value));
}

namespace {

// The headers and status of a JSON reply; the body gets its closing line feed.
void startJSONReply(base::ResponseWriter& w, int status, std::string& body) {
  w.SetHeader("Content-Type", "application/json; charset=utf-8");
  w.SetHeader("Cache-Control", "no-store");
  w.SetStatus(status);
  body.push_back('\n');
}

}  // namespace

void writeJSONText(base::ResponseWriter& w, int status, std::string body) {
  startJSONReply(w, status, body);
  w.Write(body);
}

void sendJSONTextNow(base::ResponseWriter& w, int status, std::string body) {
  startJSONReply(w, status, body);
  w.SetStreamLength(static_cast<int64_t>(body.size()));
  (void)w.StreamWrite(body);  // a client that went away gets nothing, as with a buffered reply
}

void writeError(base::ResponseWriter& w, int status, std::string_view message) {
  base::json::Object body;
  body.Set("error", std::string(message));
  writeJSON(w, status, base::json::Value(std::move(body)));
}

void writeRemoteError(base::ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, remote::ErrServerURLNotConfigured())) {
    writeError(w, 400,
               i18n::Pick("尚未配置服务端地址，请先在“账号与连接设置”中登录或配置 Server URL",
                          "Server URL is not configured. Please sign in or configure Server URL in Settings first."));
    return;
  }
  if (const auto* api = base::As<remote::APIError>(err)) {
    if (api->StatusCode >= 400 && api->StatusCode <= 599) {
      writeError(w, static_cast<int>(api->StatusCode), api->Message);
      return;
    }
    // A redirect or an odd status usually has no message; the page still needs something to show.
    writeError(w, 502, api->Message.empty() ? api->Text() : api->Message);
    return;
  }
  writeError(w, 502, err.message());
}

base::Status decodeJSONBody(const base::HttpServerRequest& request,
                            const std::function<base::Status(const base::json::Value&)>& decode) {
  std::string_view body = request.body;
  // A longer body is cut here and so fails to decode.
  if (body.size() > kJSONBodyLimit) body = body.substr(0, kJSONBodyLimit);
  if (base::TrimSpace(body).empty()) return {};
  auto value = base::json::Parse(body);
  if (!value) return base::Fail(value.error());
  return decode(*value);
}

}  // namespace tavoro::gui
