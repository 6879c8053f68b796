#include "internal/sync/session_item.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "internal/base/text.h"
#include "internal/policy/decision.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

constexpr size_t kTitleRunes = 100;

bool identifiedProject(const model::Project& project) {
  std::string_view key = base::TrimSpace(project.Key);
  return !key.empty() && key != "general";
}

// Trimmed, non-blank, first seen kept. The set holds views into the turns' own strings, which
// stay put while the item is built.
class uniqueList {
 public:
  void add(std::span<const std::string> items) {
    for (const std::string& item : items) {
      std::string_view text = base::TrimSpace(item);
      if (!text.empty() && seen_.insert(text).second) list_.emplace_back(text);
    }
  }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
  std::unordered_set<std::string_view> seen_;
};

std::string titleCut(std::string_view text) { return std::string(base::CutRunes(text, kTitleRunes)); }

}  // namespace

json::Value LocalSessionItemToJSON(const LocalSessionItem& item) {
  return json::ObjectWriter()
      .String("session_key", item.SessionKey)
      .String("agent_type", item.AgentType)
      .String("session_id", item.SessionID)
      .String("title", item.Title)
      .String("first_prompt", item.FirstPrompt)
      .String("latest_summary", item.LatestSummary)
      .String("project_key", item.ProjectKey)
      .String("project_name", item.ProjectName)
      .String("workspace_path", item.WorkspacePath)
      .String("git_repo", item.GitRepo)
      .String("git_branch", item.GitBranch)
      .String("model", item.Model)
      .Int64("turn_count", item.TurnCount)
      .Int64("synced_turns", item.SyncedTurns)
      .Int64("subagent_count", item.SubagentCount, /*omit_zero=*/true)
      .String("sync_status", item.SyncStatus)
      .String("policy_decision", item.PolicyDecision)
      .Field("tokens", model::TokenUsageToJSON(item.Tokens))
      .StringList("tools_used", item.ToolsUsed)
      .StringList("files_touched", item.FilesTouched)
      .String("first_activity_at", item.FirstActivityAt)
      .String("last_activity_at", item.LastActivityAt)
      .String("transcript_path", item.TranscriptPath)
      .Build();
}

std::string resolvePolicyDecision(std::string_view session_key, const policy::Policy& policy,
                                  const model::Project& project) {
  if (auto it = policy.SessionDecisions.find(std::string(session_key)); it != policy.SessionDecisions.end()) {
    if (it->second.DeletedRemote) return std::string(policy::kDecisionDeny);
    if (!base::TrimSpace(it->second.Decision).empty()) return it->second.Decision;
  }
  if (auto rule = policy::MatchProjectRule(policy, project.WorkspacePath, project.Key)) {
    if (!base::TrimSpace(rule->Decision).empty()) return rule->Decision;
  }
  if (!policy.FrontendEnabled) return std::string(policy::kDecisionAllow);
  if (policy.UploadMode == policy::kUploadModeAuto) return std::string(policy::kDecisionAllow);
  if (policy.UploadMode == policy::kUploadModeManual) return std::string(policy::kDecisionDeny);
  return "ask";
}

std::string RedactedTitle(const LocalSessionItem& item, const std::function<std::string(std::string_view)>& redact) {
  // A prompt title was cut from FirstPrompt, a summary title from LatestSummary (see below).
  switch (item.TitleFrom) {
    case TitleSource::prompt:
      return base::CollapseSpaceCut(item.FirstPrompt, kTitleRunes);
    case TitleSource::summary:
      return titleCut(item.LatestSummary);
    case TitleSource::given:
      break;
  }
  return redact(item.Title);
}

LocalSessionItem buildLocalSessionItem(std::string_view agent, std::string_view root_id, std::string_view meta_title,
                                       std::span<const sessionTurn> turns, std::string_view transcript_path,
                                       int64_t synced_sum, bool explicit_synced, int64_t subagent_count,
                                       const policy::Policy& policy) {
  LocalSessionItem item;
  item.AgentType = std::string(agent);
  item.SessionID = std::string(root_id);
  item.SessionKey = policy::SessionKey(agent, root_id);
  item.TranscriptPath = std::string(transcript_path);
  item.TurnCount = static_cast<int64_t>(turns.size());
  item.SubagentCount = subagent_count;

  // Views into the turns, which outlive the item's construction.
  std::string_view root_title, other_title, root_prompt, first_prompt, root_summary, overall_summary, model;
  std::string_view first_time, last_time;
  bool root_title_seen = false;
  const model::Project* root_project = nullptr;
  const model::Project* any_identified = nullptr;
  const model::Project* any_keyed = nullptr;
  uniqueList tools, files;

  for (const sessionTurn& turn : turns) {
    const bool is_root = turn.SessionID == root_id;
    if (!turn.ConversationTitle.empty()) {
      if (is_root && !root_title_seen) {
        root_title = turn.ConversationTitle;
        root_title_seen = true;
      } else if (other_title.empty()) {
        other_title = turn.ConversationTitle;
      }
    }
    if (!turn.Prompt.empty()) {
      if (is_root && root_prompt.empty()) root_prompt = turn.Prompt;
      if (first_prompt.empty()) first_prompt = turn.Prompt;
    }
    if (!turn.Summary.empty()) {
      if (is_root) root_summary = turn.Summary;
      overall_summary = turn.Summary;
    }
    if (identifiedProject(*turn.Project)) {
      if (is_root && root_project == nullptr) root_project = turn.Project;
      if (any_identified == nullptr) any_identified = turn.Project;
    }
    if (any_keyed == nullptr && !base::TrimSpace(turn.Project->Key).empty()) any_keyed = turn.Project;
    if (!turn.Model.empty()) {
      if (is_root || model.empty()) model = turn.Model;
    }
    item.Tokens.Add(*turn.Tokens);
    tools.add(turn.Tools);
    files.add(turn.Files);
    if (!base::TrimSpace(turn.Timestamp).empty()) {
      if (first_time.empty() || turn.Timestamp < first_time) first_time = turn.Timestamp;
      if (last_time.empty() || turn.Timestamp > last_time) last_time = turn.Timestamp;
    }
  }

  item.FirstActivityAt = std::string(first_time);
  item.LastActivityAt = std::string(last_time);
  item.FirstPrompt = std::string(root_prompt.empty() ? first_prompt : root_prompt);
  item.LatestSummary = std::string(root_summary.empty() ? overall_summary : root_summary);
  const model::Project* chosen = root_project ? root_project : any_identified ? any_identified : any_keyed;
  if (chosen != nullptr) {
    item.ProjectKey = chosen->Key;
    item.ProjectName = chosen->Name;
    item.WorkspacePath = chosen->WorkspacePath;
    item.GitRepo = chosen->GitRepo;
    item.GitBranch = chosen->GitBranch;
  }
  item.Model = std::string(model);
  item.ToolsUsed = tools.take();
  item.FilesTouched = files.take();

  if (std::string_view title = base::TrimSpace(meta_title); !title.empty()) {
    item.Title = std::string(title);
  } else if (!root_title.empty()) {
    item.Title = std::string(root_title);
  } else if (!root_prompt.empty()) {
    item.Title = base::CollapseSpaceCut(root_prompt, kTitleRunes);
    item.TitleFrom = TitleSource::prompt;
  } else if (!other_title.empty()) {
    item.Title = std::string(other_title);
  } else if (!first_prompt.empty()) {
    item.Title = base::CollapseSpaceCut(first_prompt, kTitleRunes);
    item.TitleFrom = TitleSource::prompt;
  } else if (!item.LatestSummary.empty()) {
    item.Title = titleCut(item.LatestSummary);
    item.TitleFrom = TitleSource::summary;
  } else {
    item.Title = item.SessionID;
  }

  const model::Project project = chosen != nullptr ? *chosen : model::Project{};
  item.PolicyDecision = resolvePolicyDecision(item.SessionKey, policy, project);

  int64_t synced = synced_sum;
  auto decision = policy.SessionDecisions.find(item.SessionKey);
  if ((decision != policy.SessionDecisions.end() && decision->second.DeletedRemote) ||
      (!explicit_synced && item.PolicyDecision == policy::kDecisionDeny)) {
    synced = 0;
  }
  item.SyncedTurns = std::clamp<int64_t>(synced, 0, item.TurnCount);
  if (item.SyncedTurns > 0 && item.SyncedTurns < item.TurnCount) {
    item.SyncStatus = kSyncStatusPartial;
  } else if (item.TurnCount > 0 && item.SyncedTurns == item.TurnCount) {
    item.SyncStatus = kSyncStatusSynced;
  } else {
    item.SyncStatus = kSyncStatusUnsynced;
  }
  return item;
}

LocalSessionItem buildLocalSessionItem(std::string_view agent, std::string_view root_id, std::string_view meta_title,
                                       const eventRefs& events, std::string_view transcript_path, int64_t synced_sum,
                                       bool explicit_synced, int64_t subagent_count, const policy::Policy& policy) {
  std::vector<sessionTurn> turns;
  turns.reserve(events.size());
  for (const model::Event* event : events) turns.push_back(turnOf(*event));
  return buildLocalSessionItem(agent, root_id, meta_title, turns, transcript_path, synced_sum, explicit_synced,
                               subagent_count, policy);
}

}  // namespace tavoro::sync
