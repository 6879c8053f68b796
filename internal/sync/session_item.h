// One root session as the console and the command line list it: title, prompts, project, model,
// token and tool totals, upload progress and the consent decision shown for it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/model/event.h"
#include "internal/policy/policy.h"
#include "internal/sync/listed_turn.h"
#include "internal/sync/session_identity.h"

namespace tavoro::sync {

inline constexpr std::string_view kSyncStatusSynced = "synced";
inline constexpr std::string_view kSyncStatusPartial = "partial";
inline constexpr std::string_view kSyncStatusUnsynced = "unsynced";

// Where a row's title came from: a prompt or a summary is cut to a title's length, a given title is not.
enum class TitleSource { given, prompt, summary };

struct LocalSessionItem {
  std::string SessionKey;
  std::string AgentType;
  std::string SessionID;  // the root session
  std::string Title;      // never blank
  TitleSource TitleFrom = TitleSource::given;
  std::string FirstPrompt;
  std::string LatestSummary;
  std::string ProjectKey;
  std::string ProjectName;
  std::string WorkspacePath;
  std::string GitRepo;
  std::string GitBranch;
  std::string Model;
  int64_t TurnCount = 0;
  int64_t SyncedTurns = 0;    // 0 to TurnCount
  int64_t SubagentCount = 0;  // omitted from JSON when 0
  std::string SyncStatus;     // "synced", "partial" or "unsynced"
  std::string PolicyDecision;
  model::TokenUsage Tokens;  // plain sums, not normalised
  std::vector<std::string> ToolsUsed;
  std::vector<std::string> FilesTouched;
  std::string FirstActivityAt;  // smallest timestamp text
  std::string LastActivityAt;   // largest timestamp text
  std::string TranscriptPath;

  bool operator==(const LocalSessionItem&) const = default;
};

base::json::Value LocalSessionItemToJSON(const LocalSessionItem& item);

// The title of an item whose FirstPrompt and LatestSummary were already masked with `redact`: one cut
// from those texts is cut again from the masked whole, so no start of a masked term survives the cut.
std::string RedactedTitle(const LocalSessionItem& item, const std::function<std::string(std::string_view)>& redact);

// The decision the list shows: the session's own, a project rule's, then the console's upload mode
// ("allow" when the console is off).
std::string resolvePolicyDecision(std::string_view session_key, const policy::Policy& policy,
                                  const model::Project& project);

// The row of a merged root session; `turns` in merged order, a root turn being one whose session
// id is the root's. `synced_sum` is the sources' uploaded turns, `explicit_synced` whether any source
// had a recorded upload count.
LocalSessionItem buildLocalSessionItem(std::string_view agent, std::string_view root_id, std::string_view meta_title,
                                       std::span<const sessionTurn> turns, std::string_view transcript_path,
                                       int64_t synced_sum, bool explicit_synced, int64_t subagent_count,
                                       const policy::Policy& policy);
// The same over events.
LocalSessionItem buildLocalSessionItem(std::string_view agent, std::string_view root_id, std::string_view meta_title,
                                       const eventRefs& events, std::string_view transcript_path, int64_t synced_sum,
                                       bool explicit_synced, int64_t subagent_count, const policy::Policy& policy);

}  // namespace tavoro::sync
