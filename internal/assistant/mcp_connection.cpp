// The MCP connection test: JSON-RPC initialize, then tools/list with the session id it gave.
#include <optional>

#include "internal/assistant/mcp.h"
#include "internal/base/http_client.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

// 4 << 20 is 4,194,304 bytes; the event line limit below is half of that.
constexpr size_t kMaxReply = 4 << 20;
constexpr size_t kMaxEventLine = 2 << 20;

// POSTs one message; the session id to keep comes back, and the decoded payload when wanted.
base::Result<std::string> callMCPJSONRPC(const base::Context& ctx, const std::string& session_id,
                                         const json::Value& message, std::optional<json::Value>* reply,
                                         const MCPConfig& mcp) {
  base::HttpRequest request;
  request.method = "POST";
  request.url = mcp.Endpoint;
  request.timeout = 8s;
  request.body = json::Write(message);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  if (!mcp.APIKey.empty()) request.headers.emplace_back("Authorization", "Bearer " + mcp.APIKey);
  if (!session_id.empty()) request.headers.emplace_back("Mcp-Session-Id", session_id);
  auto response = base::DoHTTP(request, ctx);
  if (!response) return base::Fail(response.error());
  std::string_view body = response->body;
  // The cut is applied after the body has arrived, so it limits what is parsed, not what is
  // received. A plain JSON reply that is cut short normally fails in the parse below.
  if (body.size() > kMaxReply) body = body.substr(0, kMaxReply);
  if (response->status < 200 || response->status > 299) {
    std::string_view trimmed = base::TrimSpace(body);
    // Error pages can be long; 240 bytes are enough for the message. The count is in bytes, so a
    // multi-byte character may be split.
    if (trimmed.size() > 240) trimmed = trimmed.substr(0, 240);
    return base::Fail(base::Errorf("MCP HTTP {}: {}", response->status, trimmed));
  }
  // A reply without a session header, or with a blank one, keeps the id passed in. After the first
  // call that may be the empty string, and the next request then sends no session header.
  std::string kept = session_id;
  if (const std::string* header = response->Header("Mcp-Session-Id"); header && !base::TrimSpace(*header).empty()) {
    kept = std::string(base::TrimSpace(*header));
  }
  // A null reply means the caller needs only the status and the session id; the body is then not
  // parsed and cannot cause an error.
  if (reply != nullptr) {
    const std::string* type = response->Header("Content-Type");
    const std::string payload = extractJSONFromMCPResponse(type ? *type : "", body);
    // A blank payload is not an error: *reply stays empty and the caller has to check it.
    if (!base::TrimSpace(payload).empty()) {
      auto parsed = json::Parse(payload);
      if (!parsed) return base::Fail(parsed.error());
      *reply = std::move(*parsed);
    }
  }
  return kept;
}

json::Value rpc(int64_t id, std::string_view method, json::Value params) {
  return json::ObjectWriter()
      .String("jsonrpc", "2.0")
      .Int64("id", id)
      .String("method", std::string(method))
      .Field("params", std::move(params))
      .Build();
}

}  // namespace

// Trims a plain body and returns it; for an event stream it walks the lines and keeps the last
// usable "data:" payload. With {"n":1}, {"n":2} and [DONE] in turn, the result is {"n":2}. Each
// data line stands alone: payloads spread over several lines are not joined.
std::string extractJSONFromMCPResponse(std::string_view content_type, std::string_view body) {
  body = base::TrimSpace(body);
  if (body.empty()) return "";
  // The body's first characters are checked as well, so a stream is recognised when the content
  // type is missing or different.
  const bool event_stream = base::ToLowerASCII(content_type).find("text/event-stream") != std::string::npos ||
                            body.starts_with("event:") || body.starts_with("data:");
  if (!event_stream) return std::string(body);
  std::optional<std::string_view> last;
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    // Scanning stops at an overlong line instead of skipping it; a payload found earlier is still
    // returned.
    if (end - start > kMaxEventLine) break;
    std::string_view line = base::TrimSpace(body.substr(start, end - start));
    if (line.starts_with("data:")) {
      std::string_view rest = base::TrimSpace(line.substr(5));
      if (!rest.empty() && rest != "[DONE]") last = rest;
    }
    // On the last line end equals body.size(), so start moves one past it and the loop ends.
    start = end + 1;
  }
  // A stream without a usable data line comes back whole, so the caller's JSON parse decides about
  // it.
  return std::string(last.value_or(body));
}

MCPCheckResult TestMCPConnection(const base::Context& ctx, const MCPConfig& mcp) {
  MCPCheckResult result;
  result.Configured = mcp.Configured;
  result.Endpoint = mcp.Endpoint;
  if (!mcp.Configured || mcp.Endpoint.empty()) {
    result.Error = i18n::Pick("尚未配置服务端地址", "Server URL is not configured");
    return result;
  }
  json::Object client;
  client.Set("name", json::Value("tavoro-desktop"));
  client.Set("version", json::Value("1.0.0"));
  json::Object init;
  init.Set("protocolVersion", json::Value("2025-03-26"));
  init.Set("capabilities", json::Value(json::Object{}));
  init.Set("clientInfo", json::Value(std::move(client)));
  // The reply body is not examined: a 2xx status is enough to go on, and the returned session id
  // must accompany the next call.
  auto session = callMCPJSONRPC(ctx, "", rpc(1, "initialize", json::Value(std::move(init))), nullptr, mcp);
  if (!session) {
    result.Error = session.error().message();
    return result;
  }
  std::optional<json::Value> reply;
  auto listed = callMCPJSONRPC(ctx, *session, rpc(2, "tools/list", json::Value(json::Object{})), &reply, mcp);
  if (!listed) {
    result.Error = listed.error().message();
    return result;
  }
  if (reply && reply->IsObject()) {
    // JSON-RPC reports failures in the body even under a 2xx status. Returning here leaves
    // Connected false; an error without a message leaves the Error text empty.
    if (const json::Value* err = reply->Get("error"); err != nullptr && err->IsObject()) {
      const std::string* message = err->GetString("message");
      result.Error = message ? *message : "";
      return result;
    }
    if (const json::Value* res = reply->Get("result"); res != nullptr && res->IsObject()) {
      if (const json::Value* tools = res->Get("tools"); tools != nullptr && tools->IsArray()) {
        for (const json::Value& tool : tools->AsArray()) {
          const std::string* name = tool.GetString("name");
          if (name != nullptr && !name->empty()) result.Tools.push_back(*name);
        }
      }
    }
  }
  // Counts the names collected, so unnamed tools are not included.
  result.ToolCount = static_cast<int64_t>(result.Tools.size());
  // Also reached when the reply is empty or has no tools array: the server answered, so it counts
  // as connected with zero tools.
  result.Connected = true;
  return result;
}

}  // namespace tavoro::assistant
