// One relay analysis: the candidate files and session context gathered, a local engine run
// read-only on them, and its plan turned into checked recommendations and skipped paths. The
// analysis job shows the result; the automatic job uploads it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/assistant/auth_required.h"
#include "internal/assistant/engine_detect.h"
#include "internal/assistant/mcp.h"
#include "internal/assistant/runner.h"
#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/relay/artifact_discovery.h"
#include "internal/relay/relay_plan.h"
#include "internal/relay/relay_prompt.h"
#include "internal/remote/client.h"

namespace tavoro::relay {

inline constexpr size_t kMaxRelayRecommended = 10;

struct relayAnalyzedArtifact {
  LocalArtifactCandidate file;  // too_large always false
  std::string note;
};
base::json::Value relayAnalyzedArtifactJSON(const relayAnalyzedArtifact& artifact);

struct relayAutoSkippedArtifact {
  std::string path;
  std::string reason;
};
// A list, or null when nothing was skipped.
base::json::Value skippedArtifactsJSON(const std::vector<relayAutoSkippedArtifact>& skipped);

struct relayAnalysisOutcome {
  std::string summary;
  std::vector<relayArtifactPlanItem> items;
  std::vector<relayAnalyzedArtifact> recommended;
  std::vector<relayAutoSkippedArtifact> skipped;
  // What the engine was shown: the only files the automatic job may upload.
  std::vector<LocalArtifactCandidate> candidates;
  // The sessions' own folders the candidates came from.
  std::vector<std::string> session_folders;
  assistant::AuthRequirement auth;
  bool cancelled = false;
  std::optional<std::string> error;
};

// What an analysis runs with besides its request.
struct relayAnalysisEnv {
  std::string data_home;
  std::string user_home;
  config::Config settings;
  std::function<base::Time()> now;
  const remote::Client* client = nullptr;  // nullptr: no server snippets and no server fallback
  assistant::Runner* runner = nullptr;
  assistant::MCPConfig mcp;
  bool auto_sync_mcp = false;
};

// Reports a phase, its message and the members the event carries beyond them.
using relayProgressFunc =
    std::function<void(const std::string& phase, const std::string& message, base::json::Object extra)>;

relayAnalysisOutcome executeRelayArtifactAnalysis(const base::Context& ctx, const relayAnalysisEnv& env,
                                                  const relayProgressFunc& progress,
                                                  const relayAutoArtifactsRequest& request,
                                                  const assistant::EngineInfo& engine);

}  // namespace tavoro::relay
