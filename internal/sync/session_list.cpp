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

// Appends the members of one object as they come, compact or indented by two spaces a level as
// json::Write does.
class listObject {
 public:
  listObject(std::string& out, int depth, bool indent) : out_(out), depth_(depth), indent_(indent) { out_ += '{'; }
  listObject(const listObject&) = delete;
  listObject& operator=(const listObject&) = delete;
  ~listObject() {
    if (!first_) newline(depth_);
    out_ += '}';
  }

  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    newline(depth_ + 1);
    json::AppendString(out_, name);
    out_ += indent_ ? ": " : ":";
    return out_;
  }
  listObject object(std::string_view name) {
    key(name);
    return listObject(out_, depth_ + 1, indent_);
  }
  // `each(i)` writes the i-th element; an object element opens at `depth() + 2`.
  template <class Each>
  void array(std::string_view name, size_t count, const Each& each) {
    key(name) += '[';
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out_ += ',';
      newline(depth_ + 2);
      each(i);
    }
    if (count > 0) newline(depth_ + 1);
    out_ += ']';
  }
  void string(std::string_view name, std::string_view value) { json::AppendString(key(name), value); }
  void int64(std::string_view name, int64_t value) {
    char buf[24];
    key(name).append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  }
  void strings(std::string_view name, const std::vector<std::string>& values) {
    array(name, values.size(), [&](size_t i) { json::AppendString(out_, values[i]); });
  }
  int depth() const { return depth_; }
  bool indent() const { return indent_; }

 private:
  void newline(int depth) {
    if (!indent_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  std::string& out_;
  const int depth_;
  const bool indent_;
  bool first_ = true;
};

// Which members a list's rows have: LocalSessionItemToJSON's, what the page reads, or what the page
// draws (a first prompt only as the snippet of a row without a summary).
enum class rowFields { item, page, brief };

// The members and order of LocalSessionItemToJSON, or those of `fields`.
void appendItem(std::string& out, const LocalSessionItem& item, int depth, bool indent, rowFields fields) {
  const bool rows = fields != rowFields::item;
  listObject o(out, depth, indent);
  o.string("session_key", item.SessionKey);
  o.string("agent_type", item.AgentType);
  o.string("session_id", item.SessionID);
  o.string("title", item.Title);
  if (fields != rowFields::brief || item.LatestSummary.empty()) o.string("first_prompt", item.FirstPrompt);
  o.string("latest_summary", item.LatestSummary);
  o.string("project_key", item.ProjectKey);
  o.string("project_name", item.ProjectName);
  o.string("workspace_path", item.WorkspacePath);
  if (!rows) {
    o.string("git_repo", item.GitRepo);
    o.string("git_branch", item.GitBranch);
  }
  o.string("model", item.Model);
  o.int64("turn_count", item.TurnCount);
  o.int64("synced_turns", item.SyncedTurns);
  if (item.SubagentCount != 0) o.int64("subagent_count", item.SubagentCount);
  o.string("sync_status", item.SyncStatus);
  o.string("policy_decision", item.PolicyDecision);
  if (rows) {
    o.object("tokens").int64("total_tokens", item.Tokens.TotalTokens);
  } else {
    listObject tokens = o.object("tokens");
    tokens.int64("input_tokens", item.Tokens.InputTokens);
    tokens.int64("output_tokens", item.Tokens.OutputTokens);
    tokens.int64("cache_read_tokens", item.Tokens.CacheReadTokens);
    tokens.int64("cache_creation_tokens", item.Tokens.CacheCreationTokens);
    tokens.int64("reasoning_tokens", item.Tokens.ReasoningTokens);
    tokens.int64("total_tokens", item.Tokens.TotalTokens);
  }
  if (!rows) o.strings("tools_used", item.ToolsUsed);
  if (fields != rowFields::brief) o.strings("files_touched", item.FilesTouched);
  if (!rows) o.string("first_activity_at", item.FirstActivityAt);
  o.string("last_activity_at", item.LastActivityAt);
  if (!rows) o.string("transcript_path", item.TranscriptPath);
}

// Compact rows in runs of this many, each run written on a pool thread into a text of its own.
constexpr size_t kRowsPerRun = 64;

void appendList(std::string& out, const ScanResult& result, bool indent, rowFields fields, WorkerPool* workers) {
  out.reserve(out.size() + result.Sessions.size() * 1024);  // about a row's size: few regrowths
  std::vector<std::string> runs;
  if (workers != nullptr && !indent) {
    runs.resize((result.Sessions.size() + kRowsPerRun - 1) / kRowsPerRun);
    workers->ForEachIndex(runs.size(), [&](size_t r) {
      std::string& run = runs[r];
      const size_t end = std::min(result.Sessions.size(), (r + 1) * kRowsPerRun);
      run.reserve((end - r * kRowsPerRun) * 1024);
      for (size_t i = r * kRowsPerRun; i < end; ++i) {
        if (i > r * kRowsPerRun) run += ',';
        appendItem(run, result.Sessions[i], 0, false, fields);
      }
    });
  }
  listObject o(out, 0, indent);
  o.string("start_date", result.StartDate);
  o.string("end_date", result.EndDate);
  o.int64("days", result.Days);
  o.int64("total", result.Total);
  {
    listObject by_agent = o.object("by_agent");
    for (const auto& [agent, count] : result.ByAgent) by_agent.int64(agent, count);
  }
  o.strings("projects", result.Projects);
  if (!runs.empty()) {
    // Compact, the runs joined by commas are the rows joined by commas.
    o.array("sessions", runs.size(), [&](size_t r) { out += runs[r]; });
    return;
  }
  o.array("sessions", result.Sessions.size(),
          [&](size_t i) { appendItem(out, result.Sessions[i], o.depth() + 2, indent, fields); });
}

}  // namespace

bool matchesProjectFilter(std::string_view filter, const LocalSessionItem& item) {
  return anyContains(filter, {&item.ProjectKey, &item.ProjectName, &item.WorkspacePath});
}

bool matchesQueryFilter(std::string_view query, const LocalSessionItem& item) {
  return anyContains(query, {&item.Title, &item.FirstPrompt, &item.LatestSummary, &item.ProjectName, &item.ProjectKey,
                             &item.WorkspacePath, &item.SessionID, &item.Model});
}

void AppendScanResultJSON(std::string& out, const ScanResult& result, bool indent) {
  appendList(out, result, indent, rowFields::item, nullptr);
}

void AppendScanRowsJSON(std::string& out, const ScanResult& result, WorkerPool* workers, bool brief) {
  appendList(out, result, false, brief ? rowFields::brief : rowFields::page, workers);
}

base::Result<ScanResult> ScanLocalSessions(const ScanOptions& options) {
  auto scanned = scanAllLocalSessionsFiltered({}, options, eventDetail::list);
  if (!scanned) return base::Fail(scanned.error());
  ScanResult result;
  result.StartDate = scanned->window.startDate;
  result.EndDate = scanned->window.endDate;
  result.Days = scanned->window.days;
  std::set<std::string> projects;
  std::vector<LocalSessionItem*> kept;
  kept.reserve(scanned->sessions.size());
  for (scannedSession& session : scanned->sessions) {
    LocalSessionItem& item = session.Item;
    if (!matchesProjectFilter(options.Project, item) || !matchesQueryFilter(options.Query, item)) continue;
    ++result.ByAgent[item.AgentType];
    if (std::string label = projectLabel(item); !label.empty()) projects.insert(std::move(label));
    kept.push_back(&item);
  }
  // The items are sorted by reference and moved once: an item holds some twenty strings.
  std::sort(kept.begin(), kept.end(), [](const LocalSessionItem* a, const LocalSessionItem* b) {
    if (a->LastActivityAt != b->LastActivityAt) return a->LastActivityAt > b->LastActivityAt;
    if (a->SessionKey != b->SessionKey) return a->SessionKey < b->SessionKey;
    return a < b;  // equal rows keep the scan's order
  });
  result.Sessions.reserve(kept.size());
  for (LocalSessionItem* item : kept) result.Sessions.push_back(std::move(*item));
  result.Total = static_cast<int64_t>(result.Sessions.size());
  result.Projects.assign(projects.begin(), projects.end());
  return result;
}

}  // namespace tavoro::sync
