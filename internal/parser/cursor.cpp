/*
 * Builds one event from a Cursor hook call. The payload is read first and takes precedence; for
 * events other than a prompt submission, the transcript lines added since the saved offset fill in
 * what the payload left empty and add tools and files. The session cursor carries the offset,
 * prompt time and turn between calls, so it has to be updated before it is saved and the event is
 * finalized last.
 */
#include "internal/parser/cursor.h"

#include <utility>

#include "internal/base/text.h"
#include "internal/parser/claude.h"
#include "internal/parser/delta.h"
#include "internal/parser/extract.h"
#include "internal/parser/finalize.h"
#include "internal/parser/session_cursor.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

// What the new transcript lines of one turn told. Unlike Claude Code, usage is summed over every
// assistant entry and the prompt is the last user message.
struct CursorDelta {
  // Text fields hold the latest non-empty value seen, while the lists collect distinct entries and
  // usage accumulates.
  std::string prompt, reply, model;
  std::vector<std::string> tools, files;
  model::TokenUsage usage;
};

// A direct text field wins over the content list. An entry with neither leaves the earlier prompt
// in place, so a user message without text doesn't erase it.
void readUserEntry(const json::Object* message, CursorDelta& d) {
  if (std::string text = FirstStr(message, {"text", "prompt"}); !text.empty()) {
    d.prompt = std::move(text);
  } else if (std::string content = ExtractAnthropicContentText(message->Find("content")); !content.empty()) {
    d.prompt = std::move(content);
  }
}

void readAssistantEntry(const json::Object* message, const json::Object* usage_obj, const model::TokenUsage& top,
                        CursorDelta& d) {
  if (std::string model = FirstStr(message, {"model", "modelName"}); !model.empty()) d.model = std::move(model);
  // A usage object is taken even when its counters are zero; the counters beside the message
  // fields serve only when there is no such object.
  model::TokenUsage usage = usage_obj != nullptr ? ExtractUsage(usage_obj) : top;
  if (usage_obj != nullptr || HasAnyToken(usage)) {
    usage.Normalize();
    d.usage.Add(usage);
  }
  AssistantContent content = ExtractAnthropicAssistantContent(message->Find("content"));
  // Content text comes first; the flat fields cover entries that carry their reply outside a
  // content list.
  if (content.text.empty()) content.text = FirstStr(message, {"text", "response"});
  for (const std::string& tool : content.tools) AddUnique(d.tools, tool);
  for (const std::string& file : content.files) AddUnique(d.files, file);
  if (!content.text.empty()) d.reply = std::move(content.text);
}

void readLine(std::string_view text, CursorDelta& d) {
  auto value = json::Parse(text);
  // A line that isn't a JSON object is skipped without stopping the read, so one damaged line
  // doesn't lose the others.
  if (!value || !value->IsObject()) return;
  const json::Object& line = value->AsObject();
  std::string role = FirstStr(&line, {"role"});
  if (role.empty()) role = FirstStr(&line, {"type"});
  const json::Object* message = MapVal(&line, {"message"});
  // Some entries have no message wrapper and keep their fields at the top level; treating the line
  // itself as the message lets both shapes share the code below.
  if (message == nullptr) message = &line;
  if (role == "user") {
    readUserEntry(message, d);
    return;
  }
  const json::Object* usage_obj = MapVal(message, {"usage"});
  model::TokenUsage top = ExtractUsage(message);
  // An entry of another role still counts if it carries usage: a line with type "event" and
  // input_tokens 3 adds 3 input tokens and can supply the reply. Without usage such a line is
  // ignored.
  if (role == "assistant" || usage_obj != nullptr || HasAnyToken(top)) readAssistantEntry(message, usage_obj, top, d);
}

model::TokenUsage payloadUsage(const json::Object& payload) {
  model::TokenUsage usage = ExtractUsage(&payload);
  if (const json::Object* nested = MapVal(&payload, {"usage", "token_usage"})) {
    model::TokenUsage nested_usage = ExtractUsage(nested);
    // A nested object replaces the flat counters only if it holds tokens, so an empty one doesn't
    // wipe out numbers given at the top level.
    if (HasAnyToken(nested_usage)) usage = nested_usage;
  }
  return usage;
}

}  // namespace

base::Status parseCursor(std::string_view event_name, const json::Object& payload, base::Time now,
                         ParseResult& result, const ParseInput& input) {
  EventDraft draft;
  draft.Agent = std::string(model::kAgentCursor);
  draft.RedactTerms = input.RedactTerms;
  draft.Kind = normalizeHookEvent(event_name);
  draft.SessionID = FirstStr(&payload, {"conversation_id", "conversationId", "session_id", "sessionId"});
  const std::string transcript_path = FirstStr(&payload, {"transcript_path", "transcriptPath"});
  std::vector<std::string> roots =
      FirstSliceStr(&payload, {"workspace_roots", "workspaceRoots", "workspace_paths", "workspacePaths"});
  draft.Workspace = FirstStr(&payload, {"cwd", "workspace_path", "workspacePath"});
  // An explicit directory wins; of several roots only the first is used.
  if (draft.Workspace.empty() && !roots.empty()) draft.Workspace = roots.front();
  draft.Prompt = FirstStr(&payload, {"prompt", "user_prompt"});
  draft.Response = FirstStr(&payload, {"text", "last_assistant_message", "response", "assistant_response"});
  draft.Model = FirstStr(&payload, {"model", "modelName"});
  const std::string payload_turn_id = FirstStr(&payload, {"generation_id", "generationId", "turn_id", "turnId"});
  int64_t duration = firstInt64(&payload, {"duration_ms", "durationMs"});
  draft.Status = FirstStr(&payload, {"status"});
  draft.Usage = payloadUsage(payload);
  for (const std::string& tool : FirstSliceStr(&payload, {"tools_used", "toolsUsed"})) AddUnique(draft.Tools, tool);
  for (const std::string& file : FirstSliceStr(&payload, {"files_touched", "filesTouched"})) {
    AddUnique(draft.Files, file);
  }
  const int64_t loop_count = firstInt64(&payload, {"loop_count"});

  SessionCursor cursor(input.Store, model::kAgentCursor, draft.SessionID, transcript_path);

  if (draft.Kind == model::kHookPromptSubmit) {
    // Returns before the cursor is saved, so a blank prompt leaves no stored state and no state
    // key.
    if (draft.Prompt.empty()) {
      result.Emit = false;
      return {};
    }
    // The time noted here lets a later event of the turn get a duration when its payload has none.
    // The transcript isn't read in this branch, so its new lines stay for that later event.
    cursor.recordPrompt(now);
  } else {
    duration = cursor.duration(duration, now);
    CursorDelta delta;
    auto read = readTranscriptDelta(transcript_path, cursor.offset(),
                                    [&delta](std::string_view line) { readLine(line, delta); });
    // If the read fails, the offset stays where it was and the event is built from the payload
    // alone.
    if (read) {
      cursor.setOffset(*read);
      // Usage is taken whole from one source, never added together, since payload and transcript
      // may describe the same requests.
      if (!HasAnyToken(draft.Usage) && HasAnyToken(delta.usage)) draft.Usage = delta.usage;
      for (const std::string& tool : delta.tools) AddUnique(draft.Tools, tool);
      for (const std::string& file : delta.files) AddUnique(draft.Files, file);
      if (draft.Prompt.empty()) draft.Prompt = std::move(delta.prompt);
      if (draft.Model.empty()) draft.Model = std::move(delta.model);
      if (draft.Response.empty()) draft.Response = std::move(delta.reply);
    }
  }

  draft.TurnID = cursor.turnID(payload_turn_id);
  draft.DurationMs = duration;
  // Saving after the offset has moved keeps the next call from counting the same lines again.
  cursor.save();
  result.StateKey = cursor.key();

  draft.RawMeta.Set("raw_event", std::string(event_name));
  draft.RawMeta.Set("transcript_path", transcript_path);
  // A loop count that is absent, zero or negative leaves no entry in the metadata.
  if (loop_count > 0) draft.RawMeta.Set("loop_count", loop_count);

  result.Event = FinalizeEvent(std::move(draft), input.Config, now);
  return {};
}

}  // namespace tavoro::parser
