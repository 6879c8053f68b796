// The engine's answer to a relay analysis: the JSON plan of files to hand over read out of free
// text, and the checks every path it names passes before it may be offered or uploaded. What the
// engine names is outside input: only the user's own work files get through.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/relay/artifact_discovery.h"

namespace tavoro::relay {

struct relayArtifactPlanItem {
  std::string path;
  std::string note;
  std::string reason;  // omitted when empty
};

struct relayArtifactPlan {
  std::string summary;
  std::vector<relayArtifactPlanItem> artifacts;
};

// Fenced blocks (last to first; untagged, json or jsonc), then the last balanced object, then the
// last balanced list; the first that decodes as a plan (or a bare list of items) wins.
base::Result<relayArtifactPlan> parseRelayArtifactPlan(std::string_view text);

// The text of the last balanced open...close block outside double-quoted strings; "" without one.
std::string lastBalancedBlock(std::string_view text, char open, char close);

struct resolvedArtifactPath {
  std::string abs_path;
  std::string rel_path;
};

// A plan path made absolute (against the candidates, else the workspace) and checked: inside the
// workspace or equal to a candidate, not sensitive by its lexical or real path, an existing regular
// file that is no link, not empty, at most 50 MiB. A refusal is its reason in the interface language.
std::expected<resolvedArtifactPath, std::string> resolveAndValidateRelayArtifactPath(
    std::string_view path, std::string_view workspace_path, const std::vector<LocalArtifactCandidate>& candidates,
    std::string_view forbidden_root, const std::vector<std::string>& session_folders = {});

}  // namespace tavoro::relay
