// Codex rollout files: one JSON object per line, Codex's own transcript of a thread. What the new
// lines of a turn tell, the parent thread named at the top of the file, and where a thread's rollout
// lies when nothing names it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/parser/codex_tokens.h"

namespace tavoro::parser {

// What the lines read for one turn told. Fill session_id and parent_thread_id with what the hook
// payload knew: the rollout only supplies them while they are unknown.
struct CodexRolloutDelta {
  std::string session_id;
  std::string parent_thread_id;
  std::string model;           // the last one seen
  std::string assistant_text;  // the last one seen
  std::vector<std::string> tools;
  std::vector<std::string> files;
  CodexTokenAccount tokens;
};

// Folds one line into the delta; a line that is not a JSON object is skipped.
void consumeCodexRolloutLine(std::string_view line, CodexRolloutDelta& delta);

// The parent thread that a "session_meta" line within the file's first 8 lines names, or "". Reads
// only the head of the file.
std::string readCodexParentFromSessionMetaFile(std::string_view rollout_path);

// The first "*.jsonl" below ~/.codex/sessions (the process user's home, depth-first, names in byte
// order) whose name contains the session id, or "".
std::string findCodexTranscriptBySessionID(std::string_view session_id);

}  // namespace tavoro::parser
