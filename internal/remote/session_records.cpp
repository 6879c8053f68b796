#include "internal/remote/session_records.h"

#include "internal/remote/record_codec.h"

namespace tavoro::remote {

namespace {

using codec::kOmit;
using codec::RecordOf;

template <class V, RecordOf<RemoteSession> S>
void describe(V& v, S& r) {
  v("session_id", r.SessionID);
  v("enterprise_id", r.EnterpriseID);
  v("project_key", r.ProjectKey);
  v("project_name", r.ProjectName);
  v("workspace_path", r.WorkspacePath);
  v("git_repo", r.GitRepo);
  v("git_branch", r.GitBranch);
  v("agent_type", r.AgentType);
  v("agents_used", r.AgentsUsed);
  v("model", r.Model);
  v("employee_id", r.EmployeeID);
  v("employee_name", r.EmployeeName);
  v("employee_email", r.EmployeeEmail, kOmit);
  v("department", r.Department);
  v("title", r.Title);
  v("latest_summary", r.LatestSummary);
  v("total_events", r.TotalEvents);
  v("input_tokens", r.InputTokens);
  v("output_tokens", r.OutputTokens);
  v("total_tokens", r.TotalTokens);
  v("estimated_cost_usd", r.EstimatedCostUSD);
  v("first_activity_at", r.FirstActivityAt);
  v("last_activity_at", r.LastActivityAt);
  v("active_share_count", r.ActiveShareCount);
  v("active_link_count", r.ActiveLinkCount);
  v("is_mine", r.IsMine, kOmit);
}

template <class V, RecordOf<RemoteEvent> S>
void describe(V& v, S& r) {
  v("event_uid", r.EventUID);
  v("agent_type", r.AgentType);
  v("hook_event", r.HookEvent);
  v("session_id", r.SessionID);
  v("turn_id", r.TurnID);
  v("timestamp", r.Timestamp);
  v("enterprise_id", r.EnterpriseID);
  v("department_id", r.DepartmentID);
  v("employee_id", r.EmployeeID);
  v("employee_name", r.EmployeeName);
  v("employee_email", r.EmployeeEmail);
  v("department", r.Department);
  v("project_key", r.ProjectKey);
  v("project_name", r.ProjectName);
  v("workspace_path", r.WorkspacePath);
  v("git_repo", r.GitRepo);
  v("git_branch", r.GitBranch);
  v("model", r.Model);
  v("prompt", r.Prompt);
  v("response_summary", r.ResponseSummary);
  v("work_summary", r.WorkSummary);
  v("input_tokens", r.InputTokens);
  v("output_tokens", r.OutputTokens);
  v("cache_read_tokens", r.CacheReadTokens);
  v("cache_creation_tokens", r.CacheCreationTokens);
  v("reasoning_tokens", r.ReasoningTokens);
  v("total_tokens", r.TotalTokens);
  v("estimated_cost_usd", r.EstimatedCostUSD);
  v("tools_used", r.ToolsUsed);
  v("files_touched", r.FilesTouched);
  v("duration_ms", r.DurationMs);
  v("status", r.Status);
  v("raw_meta", r.RawMeta);
  v("created_at", r.CreatedAt);
}

template <class V, RecordOf<RemoteFileTouch> S>
void describe(V& v, S& r) {
  v("path", r.Path);
  v("touch_count", r.TouchCount);
  v("last_touched_at", r.LastTouchedAt);
  v("contributors", r.Contributors);
}

template <class V, RecordOf<SubagentSummary> S>
void describe(V& v, S& r) {
  v("subagent_key", r.SubagentKey);
  v("subagent_name", r.SubagentName);
  v("model", r.Model, kOmit);
  v("event_count", r.EventCount);
  v("total_tokens", r.TotalTokens);
  v("tools_used", r.ToolsUsed, kOmit);
  v("latest_summary", r.LatestSummary, kOmit);
  v("last_activity_at", r.LastActivityAt, kOmit);
}

}  // namespace

TAVORO_REMOTE_RECORD_JSON(RemoteSession)
TAVORO_REMOTE_RECORD_JSON(RemoteEvent)
TAVORO_REMOTE_RECORD_JSON(SubagentSummary)

base::json::Value ToJSON(const RemoteFileTouch& record) {
  codec::Writer writer;
  describe(writer, record);
  return writer.Build();
}

// Some servers list a touched file as its bare path.
base::Status FromJSON(const base::json::Value& value, RemoteFileTouch& record) {
  if (value.IsString()) {
    record.Path = value.AsString();
    return {};
  }
  codec::Reader reader(value, "RemoteFileTouch");
  describe(reader, record);
  return reader.status();
}

}  // namespace tavoro::remote
