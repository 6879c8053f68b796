// The remote server as the page sees it: dashboard overview, the session list, one session's
// detail, deletions (one or many, with their local marks) and the colleague list. Every call is
// made with the settings as they are now and under the request's context.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/gui/query_values.h"
#include "internal/gui/remote_marks.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/gui/tz_offset.h"
#include "internal/remote/client.h"

namespace tavoro::gui {

namespace {

std::string trimmedQuery(const base::HttpServerRequest& request, std::string_view key) {
  return std::string(base::TrimSpace(request.Query(key)));
}

}  // namespace

base::Result<remote::Client> Server::remoteClient() const {
  config::LoadResult settings = config::LoadFrom(home_dir_);
  if (!settings.status) return base::Fail(settings.status.error());
  if (base::TrimSpace(settings.config.ServerURL).empty()) return base::Fail(remote::ErrServerURLNotConfigured());
  return remote::NewClient(settings.config);
}

std::optional<remote::Client> Server::remoteClientOrReply(base::ResponseWriter& w) const {
  auto client = remoteClient();
  if (!client) {
    writeRemoteError(w, client.error());
    return std::nullopt;
  }
  return std::move(*client);
}

void Server::handleRemoteOverview(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  if (request.method != "GET") {
    writeError(w, 405, "method not allowed");
    return;
  }
  auto client = remoteClientOrReply(w);
  if (!client) return;
  RequestContext rc(w);
  auto overview = client->GetDashboardOverview(rc.ctx(), queryInt(request, "days"), trimmedQuery(request, "start_date"),
                                               trimmedQuery(request, "end_date"), parseQueryTzOffset(request),
                                               queryFlag(request, "mine_only"));
  if (!overview) {
    writeRemoteError(w, overview.error());
    return;
  }
  writeJSON(w, 200, base::json::Value(std::move(*overview)));
}

void Server::handleRemoteSessions(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  // The client comes first, so an unconfigured server answers 400 whatever the method.
  auto client = remoteClientOrReply(w);
  if (!client) return;
  if (request.method != "GET" && request.method != "DELETE") {
    writeError(w, 405, "method not allowed");
    return;
  }
  RequestContext rc(w);
  if (request.method == "DELETE") {
    const std::string session_id = trimmedQuery(request, "session_id");
    if (session_id.empty()) {
      writeError(w, 400, "session_id is required");
      return;
    }
    // Asked before the deletion: afterwards the server no longer knows the session's agents.
    const std::set<std::string> keys = collectDeletedSessionKeys(rc.ctx(), home_dir_, {session_id}, &*client);
    auto deleted = client->DeleteSession(rc.ctx(), session_id);
    if (!deleted) {
      writeRemoteError(w, deleted.error());
      return;
    }
    markRemoteSessionsDeleted(home_dir_, keys, now_());
    notifyStateChanged();
    writeJSON(w, 200, remote::ToJSON(*deleted));
    return;
  }
  remote::SessionListQuery query;
  query.Days = queryInt(request, "days");
  query.StartDate = request.Query("start_date");
  query.EndDate = request.Query("end_date");
  query.TZOffset = parseQueryTzOffset(request);
  query.Agent = request.Query("agent");
  query.Project = request.Query("project");
  query.Search = request.Query("q");
  query.Limit = queryInt(request, "limit");
  query.MineOnly = queryFlag(request, "mine_only");
  query.EmployeeID = trimmedQuery(request, "employee_id");
  auto list = client->ListSessions(rc.ctx(), query);
  if (!list) {
    writeRemoteError(w, list.error());
    return;
  }
  writeJSON(w, 200, remote::ToJSON(*list));
}

void Server::handleRemoteSessionDetail(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  if (request.method != "GET") {
    writeError(w, 405, "method not allowed");
    return;
  }
  auto client = remoteClientOrReply(w);
  if (!client) return;
  const std::string session_id = trimmedQuery(request, "session_id");
  if (session_id.empty()) {
    writeError(w, 400, "session_id is required");
    return;
  }
  RequestContext rc(w);
  auto detail = client->GetSessionDetail(rc.ctx(), session_id, queryInt(request, "limit"));
  if (!detail) {
    writeRemoteError(w, detail.error());
    return;
  }
  writeJSON(w, 200, remote::ToJSON(*detail));
}

void Server::handleRemoteSessionsBatchDelete(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  if (request.method != "POST") {
    writeError(w, 405, "method not allowed");
    return;
  }
  auto client = remoteClientOrReply(w);
  if (!client) return;
  std::vector<std::string> session_ids;
  auto decoded = decodeJSONBody(request, [&session_ids](const base::json::Value& v) {
    return base::json::ObjectReader(v, "batch delete request").StringList("session_ids", session_ids).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  if (session_ids.empty()) {
    writeError(w, 400, "session_ids must not be empty");
    return;
  }
  RequestContext rc(w);
  std::map<std::string, std::set<std::string>> keys_by_id;
  for (const std::string& raw : session_ids) {
    const std::string id(base::TrimSpace(raw));
    if (id.empty() || keys_by_id.count(id) != 0) continue;
    keys_by_id[id] = collectDeletedSessionKeys(rc.ctx(), home_dir_, {id}, &*client);
  }
  auto deleted = client->BatchDeleteSessions(rc.ctx(), session_ids);
  if (!deleted) {
    writeRemoteError(w, deleted.error());
    return;
  }
  std::set<std::string> marks;
  const std::vector<remote::BatchDeleteResult> results = deleted->Results.value_or(std::vector<remote::BatchDeleteResult>{});
  if (results.empty() && deleted->DeletedSessions > 0) {
    for (const auto& [id, keys] : keys_by_id) marks.insert(keys.begin(), keys.end());
  }
  for (const remote::BatchDeleteResult& result : results) {
    if (!result.OK) continue;
    auto it = keys_by_id.find(std::string(base::TrimSpace(result.SessionID)));
    if (it != keys_by_id.end()) marks.insert(it->second.begin(), it->second.end());
  }
  markRemoteSessionsDeleted(home_dir_, marks, now_());
  notifyStateChanged();
  writeJSON(w, 200, remote::ToJSON(*deleted));
}

void Server::handleRemoteColleagues(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  if (request.method != "GET") {
    writeError(w, 405, "method not allowed");
    return;
  }
  auto client = remoteClientOrReply(w);
  if (!client) return;
  RequestContext rc(w);
  auto colleagues = client->ListColleagues(rc.ctx(), request.Query("enterprise_id"));
  if (!colleagues) {
    writeRemoteError(w, colleagues.error());
    return;
  }
  writeJSON(w, 200, remote::ToJSON(*colleagues));
}

}  // namespace tavoro::gui
