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

namespace {

parser::EventDraft draftOf(backfillTurn& turn, std::string turn_id) {
  parser::EventDraft draft;
  draft.Agent = std::move(turn.Agent);
  draft.Kind = std::string(model::kHookTurnComplete);
  draft.SessionID = std::move(turn.SessionID);
  draft.TurnID = std::move(turn_id);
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
  return draft;
}

// The identifier is taken before the draft consumes the turn.
template <class Finalize>
model::Event buildEvent(backfillTurn turn, Finalize finalize) {
  std::string turn_id = fmt::format("sync-turn-{}", turn.TurnNumber);
  std::string uid = deterministicUID(turn.Agent, turn.SessionID, turn_id, turn.TurnTime, turn.Prompt);
  const base::Time turn_time = turn.TurnTime;
  model::Event event = finalize(draftOf(turn, std::move(turn_id)), turn_time);
  event.EventUID = std::move(uid);
  event.Timestamp = base::FormatRFC3339UTC(turn_time);
  return event;
}

}  // namespace

model::Event buildBackfillEventWithProject(backfillTurn turn, const config::Config& settings,
                                           const model::Project* project) {
  return buildEvent(std::move(turn), [&](parser::EventDraft draft, base::Time turn_time) {
    return parser::FinalizeEventWithProject(std::move(draft), settings, turn_time, project);
  });
}

model::Event buildListedBackfillEvent(backfillTurn turn, const model::Project* project) {
  return buildEvent(std::move(turn), [&](parser::EventDraft draft, base::Time) {
    // A list row reads none of the upload's metadata (its path is the file's own): every listed
    // turn would otherwise keep a copy of the path.
    model::Event event = parser::FinalizeListedEvent(std::move(draft), project);
    event.RawMeta.reset();
    return event;
  });
}

}  // namespace tavoro::sync
