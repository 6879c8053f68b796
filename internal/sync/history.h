// What every history reader shares: the result of reading one transcript and the open turn that a
// reader collects between the points where it closes a turn.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/model/event.h"
#include "internal/sync/backfill_event.h"
#include "internal/sync/jsonl_stream.h"
#include "internal/sync/listed_turn.h"

namespace tavoro::sync {

struct parsedSession {
  std::string SessionID;
  std::vector<model::Event> Events;  // an upload reading's
  std::optional<model::TokenUsage> LastCodexTotal;  // Codex only: the file's last cumulative total
  std::vector<listedTurn> Listed;  // a list reading's, in place of Events
};

struct parsedFileResult {
  parsedSession Session;
  base::Time MinTurnTime;            // earliest time among the turns that became events; zero: none
  bool SkippedBeforeCutoff = false;  // a turn with content lay before the window
};

// The transcript's file name without its extension: a session's id until a record names one.
std::string transcriptStem(const std::string& path);

// The turn being collected. Readers keep their further per-turn fields beside it.
struct openTurn {
  std::string Prompt;
  std::string Response;
  std::vector<std::string> Tools;
  std::vector<std::string> Files;
  model::TokenUsage Usage;
  base::Time Time;  // zero: no record gave one
  bool Open = false;

  void reset() { *this = openTurn{}; }
};

// The events of one file and the flush that turns the open turn into one of them.
class turnLog {
 public:
  turnLog(std::string agent, std::string transcript_path, base::Time cutoff, base::Time fallback,
          const config::Config& settings, eventDetail detail)
      : agent_(std::move(agent)),
        path_(std::move(transcript_path)),
        cutoff_(cutoff),
        fallback_(fallback),
        settings_(settings),
        detail_(detail) {}

  // The project an event gets, asked only when the turn becomes an event; nullopt means detection
  // from the working directory.
  using ProjectFn = std::function<std::optional<model::Project>()>;

  // Closes the turn: an event (of the log's detail) when it has content and lies inside the window
  // (numbered by the events so far), the skipped flag when it has content before the window; the turn is reset
  // either way. The turn's usage is the reader's to settle before the call.
  void flush(openTurn& turn, const std::string& session_id, const std::string& working_dir, const std::string& model,
             const ProjectFn& project);

  std::vector<model::Event>& events() { return result_.Session.Events; }
  base::Time fallback() const { return fallback_; }
  base::Time cutoff() const { return cutoff_; }

  // The result; a list reading's events become listed turns.
  parsedFileResult take(std::string session_id, std::optional<model::TokenUsage> last_codex_total = std::nullopt);

 private:
  std::string agent_;
  std::string path_;
  base::Time cutoff_;
  base::Time fallback_;
  const config::Config& settings_;
  eventDetail detail_;
  int64_t turns_ = 0;
  parsedFileResult result_;
};

// The outline every reader's stream function follows: run the consumer's line filter and record
// handler over the file and return what its finisher gives; on a stream error, that error (the
// finisher does not run). A consumer offers `void handle(const json::Object&)`, `parsedFileResult
// finish()` and, when it filters lines, `bool wantLine(std::string_view)`.
template <class Consumer>
base::Result<parsedFileResult> streamHistory(const std::string& path, Consumer& consumer) {
  LineFilter filter;
  if constexpr (requires(std::string_view line) { consumer.wantLine(line); }) {
    filter = [&consumer](std::string_view line) { return consumer.wantLine(line); };
  }
  auto streamed =
      streamJSONLLines(path, filter, [&consumer](const base::json::Object& record) { consumer.handle(record); });
  if (!streamed) return base::Fail(streamed.error());
  return consumer.finish();
}

}  // namespace tavoro::sync
