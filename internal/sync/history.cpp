/*
 * Closes collected turns into events and hands over the result for one file. Readers call
 * turnLog::flush at each turn boundary and take once at the end, since take moves out the result
 * that the flushes have built up.
 */
#include "internal/sync/history.h"

#include <utility>

#include "internal/base/path.h"
#include "internal/parser/extract.h"

namespace tavoro::sync {

// "conv-7.jsonl" has 12 characters and its extension 6, which leaves "conv-7".
std::string transcriptStem(const std::string& path) {
  std::string name = base::Base(path);
  return name.substr(0, name.size() - base::Ext(name).size());
}

void turnLog::flush(openTurn& turn, const std::string& session_id, const std::string& working_dir,
                    const std::string& model, const ProjectFn& project) {
  if (!turn.Open) return;
  const base::Time turn_time = turn.Time == base::Time{} ? fallback_ : turn.Time;
  // Tools or files alone do not make a turn count.
  const bool has_content = !turn.Prompt.empty() || !turn.Response.empty() || parser::HasAnyToken(turn.Usage);
  // A turn exactly at the cutoff is kept.
  if (turn_time < cutoff_) {
    if (has_content) result_.SkippedBeforeCutoff = true;
  } else if (has_content) {
    if (result_.MinTurnTime == base::Time{} || turn_time < result_.MinTurnTime) result_.MinTurnTime = turn_time;
    // Only turns that become events are numbered, starting from 1.
    ++turns_;
    backfillTurn built{
        .Agent = agent_,
        .SessionID = session_id,
        .TurnNumber = turns_,
        .WorkingDir = working_dir,
        .Model = model,
        .Prompt = std::move(turn.Prompt),
        .Response = std::move(turn.Response),
        .Usage = turn.Usage,
        .Tools = std::move(turn.Tools),
        .Files = std::move(turn.Files),
        .TurnTime = turn_time,
        .TranscriptPath = path_,
    };
    // chosen has to stay alive while given points into it.
    const std::optional<model::Project> chosen = project ? project() : std::nullopt;
    const model::Project* given = chosen ? &*chosen : nullptr;
    result_.Session.Events.push_back(detail_ == eventDetail::list
                                         ? buildListedBackfillEvent(std::move(built), given)
                                         : buildBackfillEventWithProject(std::move(built), settings_, given));
  }
  turn.reset();
}

parsedFileResult turnLog::take(std::string session_id, std::optional<model::TokenUsage> last_codex_total) {
  // Events already built keep the id they were flushed with.
  result_.Session.SessionID = std::move(session_id);
  result_.Session.LastCodexTotal = std::move(last_codex_total);
  if (detail_ == eventDetail::list) {
    result_.Session.Listed = compactListedTurns(std::move(result_.Session.Events));
    // Listed replaces Events, so the moved-from vector is set to a known empty state.
    result_.Session.Events = {};
  }
  return std::move(result_);
}

}  // namespace tavoro::sync
