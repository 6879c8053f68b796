// What the console's rollout watcher remembers of one Codex rollout file while it grows: the thread's
// metadata, the current turn's prompt, answer, tools, files and token counts, and where reading
// stopped. Lines are fed one at a time; the tracker says what each meant and decides nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"
#include "internal/model/event.h"

namespace tavoro::gui {

// What one complete rollout line meant to the watcher.
enum class LineEffect {
  kNone = 0,      // metadata, an ignored or undecodable line, a prompt seen twice
  kPrompt = 1,    // a new prompt began a turn
  kTurnData = 2,  // the current turn received data
  kTurnDone = 3,  // a completion line arrived
};

struct trackedCodexFile {
  std::string path;
  int64_t offset = 0;     // bytes of complete lines consumed; only the watcher moves it
  std::string sessionID;  // the file name without extension until a "session_meta" line names it
  std::string cwd;
  std::string model;
  std::string parentThreadID;  // set once, from the first "session_meta" that names one
  std::string lastPrompt;      // kept after its turn is reported
  std::string lastResp;
  std::vector<std::string> toolsUsed;
  std::vector<std::string> filesTouched;
  std::optional<model::TokenUsage> prevTotal;      // the session total where the last reported turn ended
  std::optional<model::TokenUsage> latestTotal;    // the newest session total seen
  std::optional<model::TokenUsage> prevSeenTotal;  // the total of the previous token count
  model::TokenUsage curLastSum;                    // this turn's per-request usages added up
  bool hasCurLast = false;
  int64_t turnCount = 0;  // prompts this tracker saw (catching up counts none)
  bool promptEmitted = false;
  bool turnDirty = false;
  bool sawTaskDone = false;
  base::Time turnStartedAt{};  // the watcher's clock when the current prompt was read

  // A tracker for a newly seen file: offset 0, session id from the base name without its extension.
  static trackedCodexFile ForPath(std::string path);

  // One trimmed line, read at the watcher's time `now`.
  LineEffect consumeLine(std::string_view line, base::Time now);

  // Catching up on content that existed before the watcher started: only metadata and the
  // cumulative token total are taken, and nothing becomes reportable.
  void applyLineMetaAndState(std::string_view line);

  // The turn carries tokens worth a report: a total that moved since the last reported turn, or
  // per-request usage with some count above zero.
  bool hasCompleteTokenSnapshot() const;

  // Forgets the current turn's answer, tools, files, usages and flags; keeps the prompt, the turn
  // count and start, the metadata and the three totals.
  void resetTurnBuffers();

  // After a turn completion was handled, reported or not: its total becomes the next baseline.
  void resetAfterTurn();

 private:
  void startPrompt(std::string text, base::Time now);
};

}  // namespace tavoro::gui
