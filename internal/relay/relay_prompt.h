// What a relay analysis gives the engine: the stage of the hand-over, short summaries of the
// sessions' recent turns, the candidate files (session artifacts, touched files and recently changed
// deliverables of the workspace) and the prompt built from them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/relay/artifact_discovery.h"
#include "internal/remote/client.h"

namespace tavoro::relay {

inline constexpr size_t kMaxRelaySnippets = 18;
inline constexpr size_t kMaxRelayPromptCandidates = 60;

struct relayTurnSnippet {
  std::string SessionID;
  std::string Prompt;   // at most 240 code points
  std::string Summary;  // at most 320 code points
};

// The request an analysis works on (the automatic job's body; the analysis route fills it from its
// own with no share, parent or uploaded paths).
struct relayAutoArtifactsRequest {
  std::string share_id;
  std::string session_id;
  std::vector<std::string> session_ids;
  std::string workspace_path;
  std::vector<std::string> files_touched;
  std::string stage;
  std::string title;
  std::string handoff_note;
  std::string parent_share_id;
  std::string mode;
  std::string engine;
  std::vector<std::string> already_uploaded_paths;
};

std::string resolveRelayStageDescription(std::string_view stage);

// The trimmed, non-blank ids, the single id first, without repeats.
std::vector<std::string> collectUniqueSessionIDs(std::string_view session_id, const std::vector<std::string>& ids);

// Recent turns of the first three sessions from the server (4 s each); nothing without a client.
std::vector<relayTurnSnippet> fetchSessionTurnSnippets(const base::Context& ctx, const remote::Client* client,
                                                       const std::vector<std::string>& session_ids);

// Recent turns of the first three matching local sessions.
std::vector<relayTurnSnippet> collectLocalSessionTurnSnippets(const base::Context& ctx, std::string_view data_home,
                                                              std::string_view user_home,
                                                              const std::function<base::Time()>& now,
                                                              const config::Config& settings,
                                                              const std::vector<std::string>& session_ids);

// The candidates that pass the sensitive-path rules, plus the workspace's deliverables changed in the
// last 14 days (at most 40), without the too large; session artifacts first, then touched files,
// newer first; at most 60.
std::vector<LocalArtifactCandidate> mergeRecentWorkspaceDeliverables(const base::Context& ctx,
                                                                     const std::vector<LocalArtifactCandidate>& candidates,
                                                                     std::string_view workspace_path, base::Time now,
                                                                     const std::vector<std::string>& session_folders = {});

std::string buildRelayArtifactAnalysisPrompt(std::string_view workspace_path, const std::vector<relayTurnSnippet>& snippets,
                                             const std::vector<LocalArtifactCandidate>& candidates,
                                             const relayAutoArtifactsRequest& request);

// The text cut to n code points, "…" added when it was cut.
std::string cutSnippetText(std::string_view text, size_t n);

}  // namespace tavoro::relay
