// Reads the engines' JSON-lines output (Claude-style stream-json, Cursor, Antigravity, CodeBuddy and
// Codex's event format) and turns each line into stream events, keeping the answer text so far.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/line_index.h"
#include "internal/base/json.h"

namespace tavoro::assistant {

struct ToolEvent {
  std::string Name;
  std::string Server;
  std::string Status;  // "running", "done", "error", or a Codex status passed through
  std::string Summary;

  bool operator==(const ToolEvent&) const = default;
};
base::json::Value ToolEventJSON(const ToolEvent& tool);
base::Status DecodeToolEvent(const base::json::Value& value, ToolEvent& tool);
// Folds a tool event as the page shows it: by name, ignoring the server.
void appendOrUpdateTool(std::vector<ToolEvent>& tools, const ToolEvent& event);

struct StreamEvent {
  std::string DeltaText;
  std::string SessionID;
  std::optional<ToolEvent> Tool;
  std::string Error;
  bool Done = false;
};

// What the rules read of the last line, for a line the index reads as the same but for some strings:
// when no rule looked at those (or one was only handed out whole as a delta and the new text is not
// blank either), its events are the last line's with that delta.
struct lineMemo {
  bool replayable = false;     // read through the index, and its events depend on nothing but the line
  std::vector<uint32_t> read;  // the values whose text a rule looked at
  uint32_t delta = LineIndex::kNone;  // the value handed out as the delta, read for nothing else
  size_t deltaEvent = 0;
  // The last value read to be handed out as a delta, and its text.
  uint32_t candidate = LineIndex::kNone;
  std::string_view candidateText;
};

class StreamParser {
 public:
  // The gathered answer keeps at most this much of its start; the rest is neither kept nor handed out.
  static constexpr size_t kMaxAnswer = 4 << 20;

  // Lines are read through a LineIndex and only those it leaves go to the full JSON reader; with
  // full_reader set every line does (the reference the index is tested against).
  explicit StreamParser(bool full_reader = false) : fullReader_(full_reader) {}

  // The line's events, valid until the next call: their vector and strings are kept from line to line.
  std::span<const StreamEvent> ParseLine(std::string_view line);
  // The same for the head of a line cut for length, which is never answer text as it stands: the
  // object it begins counts as closed where it was cut, and a text it gives ends the answer there,
  // marked cut.
  std::span<const StreamEvent> ParseCutLine(std::string_view head);
  // Hands out only what a full text adds to what was handed out before (and updates it). The result
  // is the tail of Text(), valid until the next call.
  std::string_view applyTextCandidate(std::string_view candidate, bool append_allowed);
  const std::string& Text() const { return emitted_; }
  // The answer grew past kMaxAnswer and was cut.
  bool Cut() const { return cut_; }

 private:
  template <class Node>
  void parseObject(const Node& obj);
  StreamEvent& addEvent();
  void addTool(std::string_view name, std::string_view status, std::string_view server = "",
               std::string_view summary = "");
  void pushText(std::string_view text);
  void appendDelta(std::string_view text);
  bool replay();
  void parseIndexed();
  void parseUnindexed(std::string_view line, std::string_view trimmed);
  void capAnswer();

  bool fullReader_;
  std::vector<StreamEvent> events_;  // the first used_ are this line's
  size_t used_ = 0;
  LineIndex index_;  // kept from line to line for its buffers
  lineMemo memo_;
  std::string emitted_;
  bool cut_ = false;
  size_t cutAt_ = 0;  // the answer's length once cut
};

}  // namespace tavoro::assistant
