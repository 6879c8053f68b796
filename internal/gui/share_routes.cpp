// Relays (shares) and share links on the remote server: list, read, create, revoke and acknowledge.
// Every relay's MCP prompt is completed with the server's MCP address before it reaches the page;
// the API key never appears in a reply.
#include <optional>
#include <string>

#include "internal/base/text.h"
#include "internal/gui/query_values.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/relay/share_prompt.h"
#include "internal/remote/client.h"

namespace tavoro::gui {

namespace {

std::string trimmedQuery(const base::HttpServerRequest& request, std::string_view key) {
  return std::string(base::TrimSpace(request.Query(key)));
}

// The list flags count only as exactly "true" or "1".
bool exactFlag(const base::HttpServerRequest& request, std::string_view key) {
  const std::string value = request.Query(key);
  return value == "true" || value == "1";
}

// Blank: not sent (the server's default); "false" and "0": false; anything else true.
std::optional<bool> triState(const base::HttpServerRequest& request, std::string_view key) {
  const std::string value = trimmedQuery(request, key);
  if (value.empty()) return std::nullopt;
  return !(value == "false" || value == "0");
}

struct AckBody {
  std::string share_id, memory_note, linked_session_id, status;
};

}  // namespace

void Server::handleRemoteShares(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  auto client = remoteClientOrReply(w);
  if (!client) return;
  const std::string& method = request.method;
  if (method != "GET" && method != "POST" && method != "DELETE") {
    writeError(w, 405, "method not allowed");
    return;
  }
  RequestContext rc(w);
  if (method == "GET") {
    remote::ShareListQuery query;
    query.Limit = queryInt(request, "limit");
    query.Box = request.Query("box");
    query.Stage = request.Query("stage");
    query.Project = request.Query("project");
    query.Search = request.Query("q");
    query.EnterpriseID = request.Query("enterprise_id");
    query.UnacknowledgedOnly = exactFlag(request, "unacknowledged_only");
    query.IncludeRevoked = exactFlag(request, "include_revoked");
    auto list = client->ListShares(rc.ctx(), query);
    if (!list) {
      writeRemoteError(w, list.error());
      return;
    }
    if (list->Shares) {
      for (remote::SessionShare& share : *list->Shares) {
        share.MCPPrompt = relay::enrichShareMCPPrompt(share.MCPPrompt, client->ServerURL);
      }
    }
    writeJSON(w, 200, remote::ToJSON(*list));
    return;
  }
  if (method == "POST") {
    remote::CreateShareRequest body;
    if (!decodeJSONBody(request, [&body](const base::json::Value& v) { return remote::FromJSON(v, body); })) {
      writeError(w, 400, "invalid JSON body");
      return;
    }
    auto share = client->CreateShare(rc.ctx(), body);
    if (!share) {
      writeRemoteError(w, share.error());
      return;
    }
    share->MCPPrompt = relay::enrichShareMCPPrompt(share->MCPPrompt, client->ServerURL);
    base::json::Object reply;
    reply.Set("ok", true);
    reply.Set("share", remote::ToJSON(*share));
    writeJSON(w, 201, base::json::Value(std::move(reply)));
    return;
  }
  const std::string share_id = trimmedQuery(request, "share_id");
  if (share_id.empty()) {
    writeError(w, 400, "share_id is required");
    return;
  }
  auto revoked = client->RevokeShare(rc.ctx(), share_id);
  if (!revoked) {
    writeRemoteError(w, revoked.error());
    return;
  }
  writeJSON(w, 200, remote::ToJSON(*revoked));
}

void Server::handleRemoteShareDetail(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  if (request.method != "GET") {
    writeError(w, 405, "method not allowed");
    return;
  }
  auto client = remoteClientOrReply(w);
  if (!client) return;
  const std::string share_id = trimmedQuery(request, "share_id");
  if (share_id.empty()) {
    writeError(w, 400, "share_id is required");
    return;
  }
  RequestContext rc(w);
  auto detail = client->GetShareDetail(rc.ctx(), share_id, queryInt(request, "limit"),
                                       triState(request, "include_events"), triState(request, "record_view"));
  if (!detail) {
    writeRemoteError(w, detail.error());
    return;
  }
  detail->Share.MCPPrompt = relay::enrichShareMCPPrompt(detail->Share.MCPPrompt, client->ServerURL);
  detail->MCPPrompt = relay::enrichShareMCPPrompt(detail->MCPPrompt, client->ServerURL);
  writeJSON(w, 200, remote::ToJSON(*detail));
}

void Server::handleRemoteShareAck(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  if (request.method != "POST") {
    writeError(w, 405, "method not allowed");
    return;
  }
  auto client = remoteClientOrReply(w);
  if (!client) return;
  AckBody body;
  auto decoded = decodeJSONBody(request, [&body](const base::json::Value& v) {
    return base::json::ObjectReader(v, "acknowledgement")
        .String("share_id", body.share_id)
        .String("memory_note", body.memory_note)
        .String("linked_session_id", body.linked_session_id)
        .String("status", body.status)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  if (base::TrimSpace(body.share_id).empty()) {
    writeError(w, 400, "share_id is required");
    return;
  }
  RequestContext rc(w);
  auto acked = client->AckShare(rc.ctx(), body.share_id, body.memory_note, body.linked_session_id, body.status);
  if (!acked) {
    writeRemoteError(w, acked.error());
    return;
  }
  writeJSON(w, 200, remote::ToJSON(*acked));
}

void Server::handleRemoteShareLinks(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  auto client = remoteClientOrReply(w);
  if (!client) return;
  const std::string& method = request.method;
  if (method != "GET" && method != "POST" && method != "DELETE") {
    writeError(w, 405, "method not allowed");
    return;
  }
  RequestContext rc(w);
  if (method == "GET") {
    auto list = client->ListShareLinks(rc.ctx(), request.Query("session_id"), exactFlag(request, "include_revoked"));
    if (!list) {
      writeRemoteError(w, list.error());
      return;
    }
    writeJSON(w, 200, remote::ToJSON(*list));
    return;
  }
  if (method == "POST") {
    remote::CreateShareLinkRequest body;
    if (!decodeJSONBody(request, [&body](const base::json::Value& v) { return remote::FromJSON(v, body); })) {
      writeError(w, 400, "invalid JSON body");
      return;
    }
    auto link = client->CreateShareLink(rc.ctx(), body);
    if (!link) {
      writeRemoteError(w, link.error());
      return;
    }
    base::json::Object reply;
    reply.Set("ok", true);
    reply.Set("link", remote::ToJSON(*link));
    writeJSON(w, 201, base::json::Value(std::move(reply)));
    return;
  }
  const std::string id = trimmedQuery(request, "id");
  if (id.empty()) {
    writeError(w, 400, "id is required");
    return;
  }
  auto revoked = client->RevokeShareLink(rc.ctx(), id);
  if (!revoked) {
    writeRemoteError(w, revoked.error());
    return;
  }
  writeJSON(w, 200, remote::ToJSON(*revoked));
}

}  // namespace tavoro::gui
