/*
 * Turns rollout lines into what a turn told, and finds parent threads and transcripts on disk.
 * consumeCodexRolloutLine parses a line, picks a reader by its "type" and lets it update the
 * caller's delta; lines must come in file order, because a later model or answer replaces an
 * earlier one. readCodexParentFromSessionMetaFile gets its lines from forEachLeadingLine and
 * shares sessionMetaParent with the first path, so both name the same parent for the same line.
 * The transcript search goes by file names and reads no contents.
 */
#include "internal/parser/codex_rollout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/parser/codex_meta.h"
#include "internal/parser/codex_text.h"
#include "internal/parser/extract.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

constexpr size_t kSessionMetaLines = 8;
// Bytes asked for per read; a longer line is pieced together from several reads.
constexpr size_t kHeadChunk = 64 * 1024;

// The line's "payload" object, or the line itself when it has none.
const json::Object& payloadOf(const json::Object& line) {
  const json::Value* payload = line.Find("payload");
  return payload != nullptr && payload->IsObject() ? payload->AsObject() : line;
}

// The exact "type" text (compared case-sensitively, untrimmed).
std::string_view typeOf(const json::Object& obj) {
  const json::Value* type = obj.Find("type");
  return type != nullptr && type->IsString() ? std::string_view(type->AsString()) : std::string_view();
}

// The parent inside "source" outranks the plain fields. A source such as "exec" names none, so
// parent_thread_id is used then.
std::string sessionMetaParent(const json::Object& payload) {
  if (const json::Value* source = payload.Find("source"); source != nullptr) {
    if (std::string parent = ExtractCodexParentThreadID(*source); !parent.empty()) return parent;
  }
  return FirstStr(&payload, {"parent_thread_id", "parentThreadId"});
}

// Falls back to base_instructions.provenance.model. When neither place names a model, the one seen
// earlier stays.
void noteModel(const json::Object& payload, CodexRolloutDelta& delta) {
  std::string model = FirstStr(&payload, {"model"});
  if (model.empty()) {
    const json::Object* provenance = MapVal(MapVal(&payload, {"base_instructions"}), {"provenance"});
    model = FirstStr(provenance, {"model"});
  }
  if (!model.empty()) delta.model = std::move(model);
}

void readResponseItem(const json::Object& payload, CodexRolloutDelta& delta) {
  std::string_view item = typeOf(payload);
  if (item == "message") {
    const json::Value* role = payload.Find("role");
    // Without this test a user's message would replace the assistant's answer.
    if (role == nullptr || !role->IsString() || role->AsString() != "assistant") return;
    if (std::string text = ExtractCodexMessageText(payload.Find("content")); !text.empty()) {
      delta.assistant_text = std::move(text);
    }
  } else if (item == "tool_call" || item == "function_call" || item == "custom_tool_call") {
    AddUnique(delta.tools, FirstStr(&payload, {"name", "tool_name"}));
    // A call may carry its data under either key, and both are searched for files.
    for (std::string_view key : {"arguments", "input"}) {
      if (const json::Value* value = payload.Find(key)) ExtractFilesFromValue(*value, delta.files);
    }
  }
}

void readEventMessage(const json::Object& payload, CodexRolloutDelta& delta) {
  std::string_view message = typeOf(payload);
  if (message == "token_count") {
    const json::Object* info = MapVal(&payload, {"info"});
    // The counts lie in "info" when that object is there, otherwise in the payload itself.
    const json::Object& usage = info != nullptr ? *info : payload;
    if (std::string model = FirstStr(&usage, {"model"}); !model.empty()) delta.model = std::move(model);
    delta.tokens.add(usage);
  } else if (message == "agent_message") {
    if (std::string text = FirstStr(&payload, {"message", "text"}); !text.empty()) {
      delta.assistant_text = std::move(text);
    }
  }
}

// Hands the file's first complete lines (trimmed, without a byte-order mark, blank ones skipped) to
// on_line until it returns false or max_lines were given; a last line without its line feed counts
// only when it is a whole JSON value. Reads no more of the file than those lines.
void forEachLeadingLine(const std::string& path, size_t max_lines,
                        const std::function<bool(std::string_view)>& on_line) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  auto fd = base::OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return;
  struct stat st {};
  // Tests the open descriptor rather than the path, so the file checked is the file read.
  if (fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return;

  size_t given = 0;
  // Returns whether to go on. Blank lines do not use up the limit, and the line that reaches it is
  // still handed over.
  auto give = [&](std::string_view raw) {
    std::string_view line = base::TrimSpace(StripBOM(raw));
    if (line.empty()) return true;
    ++given;
    return on_line(line) && given < max_lines;
  };
  std::string buf(kHeadChunk, '\0');
  std::string carry;
  for (off_t pos = 0; pos < st.st_size;) {
    ssize_t n = pread(fd->get(), buf.data(), buf.size(), pos);
    if (n < 0 && errno == EINTR) continue;
    // A read error, or a file that has shrunk since its size was taken, ends the reading and drops
    // the unfinished line.
    if (n <= 0) return;
    pos += n;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
      // carry holds the start of a line cut by the previous read: "ab" followed by "cd\n" gives
      // "abcd". It must be emptied after each line.
      carry.append(chunk.substr(0, nl));
      if (!give(carry)) return;
      carry.clear();
    }
    carry.append(chunk);
  }
  std::string_view last = base::TrimSpace(StripBOM(carry));
  // A line still being written usually does not parse yet, so it is left out.
  if (!last.empty() && json::Parse(last)) give(last);
}

}  // namespace

void consumeCodexRolloutLine(std::string_view text, CodexRolloutDelta& delta) {
  auto value = json::Parse(text);
  if (!value || !value->IsObject()) return;
  const json::Object& line = value->AsObject();
  const json::Object& payload = payloadOf(line);
  std::string_view type = typeOf(line);
  if (type == "session_meta") {
    // The first known id and parent stay, whether from the caller or an earlier line, while the
    // model below follows the latest line.
    if (delta.session_id.empty()) delta.session_id = FirstStr(&payload, {"id", "session_id"});
    if (delta.parent_thread_id.empty()) delta.parent_thread_id = sessionMetaParent(payload);
    noteModel(payload, delta);
  } else if (type == "turn_context") {
    noteModel(payload, delta);
  } else if (type == "response_item") {
    readResponseItem(payload, delta);
  } else if (type == "event_msg") {
    readEventMessage(payload, delta);
  }
}

std::string readCodexParentFromSessionMetaFile(std::string_view rollout_path) {
  const std::string path(base::TrimSpace(rollout_path));
  if (path.empty()) return "";
  std::string parent;
  forEachLeadingLine(path, kSessionMetaLines, [&parent](std::string_view text) {
    auto value = json::Parse(text);
    // Returning true moves on to the next line, so text that is not JSON and other line types are
    // passed over.
    if (!value || !value->IsObject() || typeOf(value->AsObject()) != "session_meta") return true;
    parent = sessionMetaParent(payloadOf(value->AsObject()));
    // A session_meta line without a parent does not end the search; a later one may still name it.
    return parent.empty();
  });
  return parent;
}

// The id may stand anywhere in the file name, so a shortened id can match several transcripts, of
// which the first visited is returned. A blank id is refused up front because it would match every
// name.
std::string findCodexTranscriptBySessionID(std::string_view session_id) {
  const std::string id(base::TrimSpace(session_id));
  if (id.empty()) return "";
  auto home = base::UserHomeDir();
  if (!home || base::TrimSpace(*home).empty()) return "";
  const std::string root = base::Join({base::TrimSpace(*home), ".codex", "sessions"});
  if (!base::Exists(root)) return "";

  // Depth-first without recursion: each level keeps its listing and the next entry to visit.
  struct Level {
    std::string dir;
    std::vector<base::DirEntry> entries;
    size_t next = 0;
  };
  std::vector<Level> stack;
  if (auto entries = base::ListDir(root)) stack.push_back({root, std::move(*entries)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const base::DirEntry& entry = level.entries[level.next++];
    std::string path = base::Join({level.dir, entry.name});
    if (entry.is_dir) {
      // The push may move the stack's elements, so level must not be used after it; the loop takes
      // a fresh reference. A folder that cannot be listed is passed over.
      if (auto entries = base::ListDir(path)) stack.push_back({std::move(path), std::move(*entries)});
      continue;
    }
    if (entry.name.ends_with(".jsonl") && entry.name.find(id) != std::string::npos) return path;
  }
  return "";
}

}  // namespace tavoro::parser
