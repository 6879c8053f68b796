// The activity event of one back-filled turn, with an identifier that a second reading of the same
// transcript over the same window reproduces, so a turn queued twice is still one event upstream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/model/event.h"

namespace tavoro::sync {

// How much of each turn's event a reading builds: the whole event an upload sends, or only what the
// session list shows of it (no response text, employee or organisation).
enum class eventDetail { upload, list };

struct backfillTurn {
  std::string Agent;
  std::string SessionID;
  int64_t TurnNumber = 0;  // from 1, counting the file's turns that became events
  std::string WorkingDir;
  std::string Model;
  std::string Prompt;  // as the reader read it: the identifier is taken before redaction and cuts
  std::string Response;
  model::TokenUsage Usage;
  std::vector<std::string> Tools;
  std::vector<std::string> Files;
  base::Time TurnTime;
  std::string TranscriptPath;
};

// "sync_" and the first 24 hex digits of SHA-256 over "agent|session|turn|time|prompt", the time in
// UTC RFC 3339 with its fraction's trailing zeros dropped.
std::string deterministicUID(std::string_view agent, std::string_view session_id, std::string_view turn_id,
                             base::Time turn_time, std::string_view prompt);

// A finished "turn_complete" event with turn id "sync-turn-<n>", raw metadata "backfill" and
// "transcript_path", the deterministic identifier and the turn's own time. A null project means
// detection from the working directory.
model::Event buildBackfillEventWithProject(backfillTurn turn, const config::Config& settings,
                                           const model::Project* project);

// The same event with only the fields the session list reads (parser::FinalizeListedEvent), plus
// the identifier and time above; no raw metadata (a reader may add the keys a row shows).
model::Event buildListedBackfillEvent(backfillTurn turn, const model::Project* project);

}  // namespace tavoro::sync
