#include "internal/sync/backfill_event.h"

#include <fmt/format.h>

#include <utility>

#include "internal/base/crypto.h"
#include "internal/parser/finalize.h"

namespace tavoro::sync {

std::string deterministicUID(std::string_view agent, std::string_view session_id, std::string_view turn_id,
                             base::Time turn_time, std::string_view prompt) {
  const std::string material =
      fmt::format("{}|{}|{}|{}|{}", agent, session_id, turn_id, base::FormatRFC3339Nano(turn_time), prompt);
  return "sync_" + base::Sha256Hex(material).substr(0, 24);
}

model::Event buildBackfillEventWithProject(backfillTurn turn, const config::Config& settings,
                                           const model::Project* project) {
  const std::string turn_id = fmt::format("sync-turn-{}", turn.TurnNumber);
  const std::string uid = deterministicUID(turn.Agent, turn.SessionID, turn_id, turn.TurnTime, turn.Prompt);

  parser::EventDraft draft;
  draft.Agent = std::move(turn.Agent);
  draft.Kind = std::string(model::kHookTurnComplete);
  draft.SessionID = std::move(turn.SessionID);
  draft.TurnID = turn_id;
  draft.Workspace = std::move(turn.WorkingDir);
  draft.Model = std::move(turn.Model);
  draft.Prompt = std::move(turn.Prompt);
  draft.Response = std::move(turn.Response);
  draft.Usage = turn.Usage;
  draft.Tools = std::move(turn.Tools);
  draft.Files = std::move(turn.Files);
  draft.DurationMs = 0;
  draft.Status = "completed";
  draft.RawMeta.Set("backfill", true);
  draft.RawMeta.Set("transcript_path", std::move(turn.TranscriptPath));

  model::Event event = parser::FinalizeEventWithProject(std::move(draft), settings, turn.TurnTime, project);
  event.EventUID = uid;
  event.Timestamp = base::FormatRFC3339UTC(turn.TurnTime);
  return event;
}

}  // namespace tavoro::sync
