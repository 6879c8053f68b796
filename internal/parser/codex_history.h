// Past Codex turns from its thread-history database: per thread, every turn that completed (or,
// lacking a completion time, started) at or after a bound, condensed to prompt, answer, tools and
// files. Read through sqlite3, read-only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"

namespace tavoro::parser {

// Thread ids go to the database this many at a time.
inline constexpr size_t kCodexHistoryBatch = 100;

struct CodexSQLiteTurn {
  std::string TurnID;
  int64_t Ordinal = 0;
  std::string Status;    // "completed" when the database holds none
  base::Time Timestamp;  // completion, else start; the zero time when neither is known
  int64_t DurationMs = 0;
  std::string Prompt;    // the first user message that Codex did not inject
  std::string Response;  // the last final answer, else the last commentary
  std::vector<std::string> ToolsUsed;
  std::vector<std::string> FilesTouched;

  bool operator==(const CodexSQLiteTurn&) const = default;
};

using CodexHistory = std::map<std::string, std::vector<CodexSQLiteTurn>, std::less<>>;

// Turns per thread id in turn order; empty when nothing can be read (no database, no sqlite3, every
// query failed).
CodexHistory LoadCodexHistoryTurns(std::string_view db_path, const std::vector<std::string>& thread_ids,
                                   int64_t since_unix);

// The body of an SQL IN list: each non-blank id trimmed and written as a string literal, joined by
// ","; "" when none is left. An id holding NUL is dropped: no literal can carry it.
std::string buildSQLInClause(const std::vector<std::string>& thread_ids);

// One turn while its items are read.
struct codexTurnAgg {
  std::string threadID;
  CodexSQLiteTurn turn;
  std::string finalAnswer;
  std::string lastCommentary;
};

// Folds one thread item (its type and its JSON document, possibly "") into the turn.
void consumeCodexSQLiteItem(codexTurnAgg& agg, std::string_view item_type, std::string_view item_json);

}  // namespace tavoro::parser
