// A past session as it would leave the machine: its list row, its main turns with prompts and
// summaries redacted, and one summary per sub-agent that worked inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/model/event.h"
#include "internal/sync/session_item.h"
#include "internal/sync/scan_window.h"

namespace tavoro::sync {

struct SubagentPreviewSummary {
  std::string SubagentKey;  // omitted when empty
  std::string SubagentName;
  std::string Model;  // omitted when empty
  int64_t TurnCount = 0;
  int64_t TotalTokens = 0;
  std::vector<std::string> ToolsUsed;  // omitted when empty
  std::string LatestSummary;           // omitted when empty

  bool operator==(const SubagentPreviewSummary&) const = default;
};

struct LocalSessionPreview {
  LocalSessionItem Session;
  std::vector<model::Event> Turns;
  std::vector<SubagentPreviewSummary> SubagentSummaries;  // omitted when empty
};

base::json::Value LocalSessionPreviewToJSON(const LocalSessionPreview& preview);

// Fails with "session_key is required" for a blank key, with the scan's error, or with
// "session <key>: <not found>" (matching base::ErrNotExist()) when the scan has no such session.
// Absent terms mean the policy's custom terms; an empty list means the built-in redaction only.
base::Result<LocalSessionPreview> PreviewLocalSession(std::string_view session_key,
                                                      const std::optional<std::vector<std::string>>& custom_terms,
                                                      ScanOptions options);

// The agents the keys name, when no targets were given and every key names one of the five; else
// the given targets (an empty list: every agent).
std::vector<std::string> targetsForSessionKeys(const std::vector<std::string>& targets,
                                               const std::vector<std::string>& session_keys);

// Prompt and response redacted, the work summary rebuilt from them.
model::Event applyRedactionToEvent(const model::Event& event, const std::vector<std::string>& terms);

// The texts written in place of a missing summary.
bool isPlaceholderWorkSummary(std::string_view text);

bool isSubagentEventForPreview(std::string_view root_session_id, const model::Event& event);

// Counts a (redacted) sub-agent event into the summary of its sub-agent, made on its first event.
void addSubagentSummary(std::vector<SubagentPreviewSummary>& summaries, std::string_view root_id,
                        const model::Event& event);

// The trimmed string member, else "".
std::string rawMetaStr(const std::optional<base::json::Object>& raw_meta, std::string_view key);

// Appends each text that is not blank and not yet listed (exact comparison).
void appendUniqueStr(std::vector<std::string>& list, const std::vector<std::string>& texts);

}  // namespace tavoro::sync
