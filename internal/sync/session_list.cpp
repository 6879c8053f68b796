#include "internal/sync/session_list.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "internal/base/text.h"
#include "internal/sync/scan.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

bool anyContains(std::string_view filter, std::initializer_list<const std::string*> fields) {
  const std::string needle = base::ToLower(base::TrimSpace(filter));
  if (needle.empty()) return true;
  return std::any_of(fields.begin(), fields.end(),
                     [&](const std::string* field) { return base::ToLower(*field).find(needle) != std::string::npos; });
}

std::string projectLabel(const LocalSessionItem& item) {
  std::string_view name = base::TrimSpace(item.ProjectName);
  return std::string(name.empty() ? base::TrimSpace(item.ProjectKey) : name);
}

// Appends the members of one compact object as they come.
class compactObject {
 public:
  explicit compactObject(std::string& out) : out_(out) { out_ += '{'; }
  compactObject(const compactObject&) = delete;
  compactObject& operator=(const compactObject&) = delete;
  ~compactObject() { out_ += '}'; }

  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    json::AppendString(out_, name);
    out_ += ':';
    return out_;
  }
  void string(std::string_view name, std::string_view value) { json::AppendString(key(name), value); }
  void int64(std::string_view name, int64_t value) {
    char buf[24];
    key(name).append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  }
  void strings(std::string_view name, const std::vector<std::string>& values) {
    std::string& out = key(name);
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      json::AppendString(out, values[i]);
    }
    out += ']';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// The members and order of LocalSessionItemToJSON.
void appendItem(std::string& out, const LocalSessionItem& item) {
  compactObject o(out);
  o.string("session_key", item.SessionKey);
  o.string("agent_type", item.AgentType);
  o.string("session_id", item.SessionID);
  o.string("title", item.Title);
  o.string("first_prompt", item.FirstPrompt);
  o.string("latest_summary", item.LatestSummary);
  o.string("project_key", item.ProjectKey);
  o.string("project_name", item.ProjectName);
  o.string("workspace_path", item.WorkspacePath);
  o.string("git_repo", item.GitRepo);
  o.string("git_branch", item.GitBranch);
  o.string("model", item.Model);
  o.int64("turn_count", item.TurnCount);
  o.int64("synced_turns", item.SyncedTurns);
  if (item.SubagentCount != 0) o.int64("subagent_count", item.SubagentCount);
  o.string("sync_status", item.SyncStatus);
  o.string("policy_decision", item.PolicyDecision);
  {
    compactObject tokens(o.key("tokens"));
    tokens.int64("input_tokens", item.Tokens.InputTokens);
    tokens.int64("output_tokens", item.Tokens.OutputTokens);
    tokens.int64("cache_read_tokens", item.Tokens.CacheReadTokens);
    tokens.int64("cache_creation_tokens", item.Tokens.CacheCreationTokens);
    tokens.int64("reasoning_tokens", item.Tokens.ReasoningTokens);
    tokens.int64("total_tokens", item.Tokens.TotalTokens);
  }
  o.strings("tools_used", item.ToolsUsed);
  o.strings("files_touched", item.FilesTouched);
  o.string("first_activity_at", item.FirstActivityAt);
  o.string("last_activity_at", item.LastActivityAt);
  o.string("transcript_path", item.TranscriptPath);
}

}  // namespace

bool matchesProjectFilter(std::string_view filter, const LocalSessionItem& item) {
  return anyContains(filter, {&item.ProjectKey, &item.ProjectName, &item.WorkspacePath});
}

bool matchesQueryFilter(std::string_view query, const LocalSessionItem& item) {
  return anyContains(query, {&item.Title, &item.FirstPrompt, &item.LatestSummary, &item.ProjectName, &item.ProjectKey,
                             &item.WorkspacePath, &item.SessionID, &item.Model});
}

json::Value ScanResultToJSON(const ScanResult& result) {
  json::Object by_agent;
  for (const auto& [agent, count] : result.ByAgent) by_agent.Set(agent, count);
  json::Array sessions;
  sessions.reserve(result.Sessions.size());
  for (const LocalSessionItem& item : result.Sessions) sessions.push_back(LocalSessionItemToJSON(item));
  return json::ObjectWriter()
      .String("start_date", result.StartDate)
      .String("end_date", result.EndDate)
      .Int64("days", result.Days)
      .Int64("total", result.Total)
      .Field("by_agent", std::move(by_agent))
      .StringList("projects", result.Projects)
      .Field("sessions", std::move(sessions))
      .Build();
}

void AppendScanResultJSON(std::string& out, const ScanResult& result) {
  compactObject o(out);
  o.string("start_date", result.StartDate);
  o.string("end_date", result.EndDate);
  o.int64("days", result.Days);
  o.int64("total", result.Total);
  {
    compactObject by_agent(o.key("by_agent"));
    for (const auto& [agent, count] : result.ByAgent) by_agent.int64(agent, count);
  }
  o.strings("projects", result.Projects);
  std::string& sessions = o.key("sessions");
  sessions += '[';
  for (size_t i = 0; i < result.Sessions.size(); ++i) {
    if (i > 0) sessions += ',';
    appendItem(sessions, result.Sessions[i]);
  }
  sessions += ']';
}

base::Result<ScanResult> ScanLocalSessions(const ScanOptions& options) {
  auto scanned = scanAllLocalSessionsFiltered({}, options, eventDetail::list);
  if (!scanned) return base::Fail(scanned.error());
  ScanResult result;
  result.StartDate = scanned->window.startDate;
  result.EndDate = scanned->window.endDate;
  result.Days = scanned->window.days;
  std::set<std::string> projects;
  for (scannedSession& session : scanned->sessions) {
    LocalSessionItem& item = session.Item;
    if (!matchesProjectFilter(options.Project, item) || !matchesQueryFilter(options.Query, item)) continue;
    ++result.ByAgent[item.AgentType];
    if (std::string label = projectLabel(item); !label.empty()) projects.insert(std::move(label));
    result.Sessions.push_back(std::move(item));
  }
  std::sort(result.Sessions.begin(), result.Sessions.end(), [](const LocalSessionItem& a, const LocalSessionItem& b) {
    if (a.LastActivityAt != b.LastActivityAt) return a.LastActivityAt > b.LastActivityAt;
    return a.SessionKey < b.SessionKey;
  });
  result.Total = static_cast<int64_t>(result.Sessions.size());
  result.Projects.assign(projects.begin(), projects.end());
  return result;
}

}  // namespace tavoro::sync
