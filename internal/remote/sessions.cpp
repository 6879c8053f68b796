// The sessions API: list, detail and deletion, with the older server's fallbacks.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/remote/client.h"
#include "internal/remote/old_server.h"
#include "internal/remote/record_codec.h"

namespace tavoro::remote {

namespace json = base::json;

namespace {

// The older server's project timeline; read only by the session detail fallback.
struct TimelineProject {
  std::string WorkspacePath;
  std::string GitRepo;
  std::string GitBranch;
  int64_t TotalEvents = 0;
};

struct ProjectTimeline {
  TimelineProject Project;
  std::optional<std::vector<RemoteFileTouch>> FilesTouched;
  std::optional<std::vector<RemoteEvent>> Events;
};

base::Status FromJSON(const json::Value& value, TimelineProject& record) {
  codec::Reader v(value, "TimelineProject");
  v("workspace_path", record.WorkspacePath);
  v("git_repo", record.GitRepo);
  v("git_branch", record.GitBranch);
  v("total_events", record.TotalEvents);
  return v.status();
}

base::Status FromJSON(const json::Value& value, ProjectTimeline& record) {
  codec::Reader v(value, "ProjectTimeline");
  v("project", record.Project);
  v("files_touched", record.FilesTouched);
  v("events", record.Events);
  return v.status();
}

void addTrimmed(Query& query, std::string key, std::string_view value) {
  if (std::string_view trimmed = base::TrimSpace(value); !trimmed.empty()) {
    query.emplace_back(std::move(key), std::string(trimmed));
  }
}

void fillWhenEmpty(std::string& field, const std::string& value) {
  if (field.empty()) field = value;
}

}  // namespace

base::Result<ListSessionsResponse> Client::ListSessions(const base::Context& ctx, const SessionListQuery& q) const {
  Query query;
  if (q.Days > 0) query.emplace_back("days", std::to_string(q.Days));
  addTrimmed(query, "start_date", q.StartDate);
  addTrimmed(query, "end_date", q.EndDate);
  if (q.TZOffset) {
    query.emplace_back("tz_offset", std::to_string(*q.TZOffset));
    query.emplace_back("tz_offset_min", std::to_string(*q.TZOffset));
  }
  addTrimmed(query, "agent", q.Agent);
  addTrimmed(query, "project", q.Project);
  addTrimmed(query, "q", q.Search);
  if (q.MineOnly) query.emplace_back("mine_only", "1");
  addTrimmed(query, "employee_id", q.EmployeeID);
  if (q.Limit > 0) query.emplace_back("limit", std::to_string(q.Limit));

  auto body = doJSON(ctx, "GET", "/api/v1/sessions", query, nullptr);
  if (!body) {
    if (isUnknownRoute404(body.error())) return listSessionsFallbackV010(ctx, q);
    return base::Fail(body.error());
  }
  auto reply = codec::decodeBody<ListSessionsResponse>(*body);
  if (reply && !reply->Sessions) reply->Sessions.emplace();
  return reply;
}

base::Result<ListSessionsResponse> Client::listSessionsFallbackV010(const base::Context& ctx,
                                                                    const SessionListQuery& q) const {
  const int64_t days = deriveFallbackDays(q.Days, q.StartDate, q.EndDate, Now ? Now() : base::Now());
  Query query{{"days", std::to_string(days)}, {"limit", "200"}};
  addTrimmed(query, "q", q.Search);
  auto body = doJSON(ctx, "GET", "/api/v1/shares/my-sessions", query, nullptr);
  if (!body) return base::Fail(body.error());
  auto listed = codec::decodeBody<ListSessionsResponse>(*body);
  if (!listed) return listed;

  const std::string start(base::TrimSpace(q.StartDate));
  const std::string end(base::TrimSpace(q.EndDate));
  const std::string_view agent = base::TrimSpace(q.Agent);
  const std::string project = base::ToLower(base::TrimSpace(q.Project));
  const std::string_view employee = base::TrimSpace(q.EmployeeID);
  const std::string_view own_id = base::TrimSpace(cfg.Employee.ID);

  std::vector<RemoteSession> kept;
  for (RemoteSession& session : listed->Sessions.value_or(std::vector<RemoteSession>{})) {
    if (!matchesSessionDateWindow(start, end, q.TZOffset, session)) continue;
    if (!agent.empty() && !matchesSessionAgent(agent, session)) continue;
    if (!project.empty() && base::ToLower(session.ProjectKey).find(project) == std::string::npos &&
        base::ToLower(session.ProjectName).find(project) == std::string::npos) {
      continue;
    }
    const std::string_view session_employee = base::TrimSpace(session.EmployeeID);
    if (q.MineOnly && !own_id.empty() && session_employee != own_id) continue;
    if (!employee.empty() && !base::EqualFold(session_employee, employee)) continue;
    kept.push_back(std::move(session));
  }

  ListSessionsResponse out;
  out.Days = listed->Days > 0 ? listed->Days : days;
  out.StartDate = start;
  out.EndDate = end;
  out.Total = static_cast<int64_t>(kept.size());
  if (q.Limit > 0 && q.Limit < out.Total) kept.resize(static_cast<size_t>(q.Limit));
  out.Sessions = std::move(kept);
  return out;
}

base::Result<SessionDetailResponse> Client::GetSessionDetail(const base::Context& ctx, std::string_view session_id,
                                                             int64_t limit) const {
  const std::string id(base::TrimSpace(session_id));
  if (id.empty()) return base::Fail(base::Error("session_id is required"));
  Query query;
  if (limit > 0) query.emplace_back("limit", std::to_string(limit));
  auto body = doJSON(ctx, "GET", "/api/v1/sessions/" + base::PathEscape(id), query, nullptr);
  if (!body) {
    if (isUnknownRoute404(body.error())) return getSessionDetailFallbackV010(ctx, id, limit);
    return base::Fail(body.error());
  }
  return codec::decodeBody<SessionDetailResponse>(*body);
}

base::Result<SessionDetailResponse> Client::getSessionDetailFallbackV010(const base::Context& ctx,
                                                                         const std::string& session_id,
                                                                         int64_t limit) const {
  auto body =
      doJSON(ctx, "GET", "/api/v1/shares/my-sessions", {{"days", "365"}, {"q", session_id}, {"limit", "50"}}, nullptr);
  if (!body) return base::Fail(body.error());
  auto listed = codec::decodeBody<ListSessionsResponse>(*body);
  if (!listed) return base::Fail(listed.error());
  std::optional<RemoteSession> found;
  for (const RemoteSession& session : listed->Sessions.value_or(std::vector<RemoteSession>{})) {
    if (session.SessionID == session_id) {
      found = session;
      break;
    }
  }
  if (!found) return base::Fail(NewAPIError(404, "session not found: " + session_id));

  std::string project_key(base::TrimSpace(found->ProjectKey));
  if (project_key.empty()) project_key = "general";
  Query query{{"session_id", session_id}, {"days", "365"}};
  if (limit > 0) query.emplace_back("limit", std::to_string(limit));
  auto timeline_body =
      doJSON(ctx, "GET", "/api/v1/projects/" + base::PathEscape(project_key) + "/timeline", query, nullptr);
  if (!timeline_body) return base::Fail(timeline_body.error());
  auto timeline = codec::decodeBody<ProjectTimeline>(*timeline_body);
  if (!timeline) return base::Fail(timeline.error());

  fillWhenEmpty(found->WorkspacePath, timeline->Project.WorkspacePath);
  fillWhenEmpty(found->GitRepo, timeline->Project.GitRepo);
  fillWhenEmpty(found->GitBranch, timeline->Project.GitBranch);
  std::vector<RemoteEvent> events = std::move(timeline->Events).value_or(std::vector<RemoteEvent>{});
  int64_t total = timeline->Project.TotalEvents;
  if (total == 0) total = static_cast<int64_t>(events.size());
  if (found->TotalEvents == 0) found->TotalEvents = total;

  SessionDetailResponse out;
  out.Session = std::move(*found);
  out.Events = std::move(events);
  out.TotalEvents = total;
  out.FilesTouched = std::move(timeline->FilesTouched).value_or(std::vector<RemoteFileTouch>{});
  out.Shares.emplace();
  out.ShareLinks.emplace();
  return out;
}

base::Result<DeleteSessionResponse> Client::DeleteSession(const base::Context& ctx, std::string_view session_id) const {
  const std::string id(base::TrimSpace(session_id));
  if (id.empty()) return base::Fail(base::Error("session_id is required"));
  auto body = doJSON(ctx, "DELETE", "/api/v1/sessions/" + base::PathEscape(id), {}, nullptr);
  if (!body) return base::Fail(isUnknownRoute404(body.error()) ? serverUpgradeError() : body.error());
  return codec::decodeBody<DeleteSessionResponse>(*body);
}

base::Result<BatchDeleteSessionsResponse> Client::BatchDeleteSessions(
    const base::Context& ctx, const std::vector<std::string>& session_ids) const {
  json::Array ids;
  for (const std::string& id : session_ids) {
    if (std::string_view trimmed = base::TrimSpace(id); !trimmed.empty()) ids.emplace_back(trimmed);
  }
  if (ids.empty()) return base::Fail(base::Error("session_ids must not be empty"));
  json::Object request;
  request.Set("session_ids", json::Value(std::move(ids)));
  const json::Value body_value(std::move(request));
  auto body = doJSON(ctx, "POST", "/api/v1/sessions/batch-delete", {}, &body_value);
  if (!body) return base::Fail(isUnknownRoute404(body.error()) ? serverUpgradeError() : body.error());
  return codec::decodeBody<BatchDeleteSessionsResponse>(*body);
}

}  // namespace tavoro::remote
