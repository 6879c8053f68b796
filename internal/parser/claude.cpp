/*
 * Turns one Claude Code hook call into an event. parseClaude takes what the payload gives and,
 * unless the call submits a prompt, fills the gaps from the transcript lines added since the saved
 * offset. Those lines pass one by one through readLine into a ClaudeDelta, where the first prompt
 * stays while reply, model and title are overwritten by later ones. SessionCursor carries the
 * offset, prompt stamp and turn count from call to call, so changes to it must come before save.
 * The content and usage functions at the end keep no state of their own.
 */
#include "internal/parser/claude.h"

#include <utility>

#include "internal/base/text.h"
#include "internal/parser/delta.h"
#include "internal/parser/extract.h"
#include "internal/parser/finalize.h"
#include "internal/parser/prompt_clean.h"
#include "internal/parser/session_cursor.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

// What the new transcript lines of one turn told.
struct ClaudeDelta {
  std::string prompt;  // the first non-meta user message with text after cleaning
  std::string reply;   // the last assistant text
  std::string model;   // the last assistant model
  std::string title;   // the last ai-title
  UniqueTexts tools, files;
  MessageUsage by_message;
  // Sum of the usage that came without a message id and so cannot be matched against repeated
  // lines.
  model::TokenUsage unidentified;
};

bool isTrue(const json::Value* v) { return v != nullptr && v->IsBool() && v->AsBool(); }

// strVal without the copy: the trimmed text of a text value, viewed in place, else "".
std::string_view textView(const json::Value* value) {
  // The result points into the value's own text and is valid only as long as that value lives.
  if (value == nullptr || !value->IsString()) return {};
  return base::TrimSpace(value->AsString());
}

void readAssistantLine(const json::Object& line, ClaudeDelta& d) {
  const json::Object* message = MapVal(&line, {"message"});
  // Without a message object the fields are looked up on the line itself.
  if (message == nullptr) message = &line;
  if (std::string model = FirstStr(message, {"model"}); !model.empty()) d.model = std::move(model);
  if (const json::Object* usage_obj = MapVal(message, {"usage"})) {
    model::TokenUsage usage = ExtractUsage(usage_obj);
    usage.Normalize();
    AddClaudeMessageUsage(strVal(message->Find("id")), usage, d.by_message, d.unidentified);
  }
  AssistantContent content = ExtractAnthropicAssistantContent(message->Find("content"));
  for (const std::string& tool : content.tools) d.tools.Add(tool);
  for (const std::string& file : content.files) d.files.Add(file);
  // An assistant line that holds only tool calls has no text and must not wipe out the reply found
  // before it.
  if (!content.text.empty()) d.reply = std::move(content.text);
}

void readUserLine(const json::Object& line, ClaudeDelta& d) {
  // A line that cleans down to nothing leaves the prompt empty, so the next user line gets its
  // chance. Once there is text, later prompts are ignored.
  if (isTrue(line.Find("isMeta")) || !d.prompt.empty()) return;
  const json::Object* message = MapVal(&line, {"message"});
  if (message == nullptr) return;
  d.prompt = CleanClaudePrompt(ExtractAnthropicContentText(message->Find("content")));
}

void readLine(std::string_view text, ClaudeDelta& d) {
  auto value = json::Parse(text);
  // A damaged line or one that is not an object is dropped alone; the lines after it are still
  // read.
  if (!value || !value->IsObject()) return;
  const json::Object& line = value->AsObject();
  const std::string type = FirstStr(&line, {"type"});
  if (type == "ai-title") {
    if (std::string title = FirstStr(&line, {"aiTitle", "title"}); !title.empty()) d.title = std::move(title);
  } else if (type == "assistant") {
    readAssistantLine(line, d);
  } else if (type == "user") {
    readUserLine(line, d);
  }
}

std::string cleanedPayloadPrompt(const std::string& prompt) {
  return prompt.empty() ? prompt : CleanClaudePrompt(prompt);
}

}  // namespace

// Values in the payload take precedence over the transcript, while tokens, tools and files come
// from the transcript alone.
base::Status parseClaude(std::string_view event_name, const json::Object& payload, base::Time now,
                         ParseResult& result, const ParseInput& input) {
  EventDraft draft;
  draft.Agent = std::string(model::kAgentClaudeCode);
  draft.RedactTerms = input.RedactTerms;
  draft.Kind = normalizeHookEvent(event_name);
  draft.SessionID = FirstStr(&payload, {"session_id", "sessionId"});
  const std::string transcript_path = FirstStr(&payload, {"transcript_path", "transcriptPath"});
  draft.Workspace = FirstStr(&payload, {"cwd", "workspace_path", "workspacePath"});
  std::string prompt = FirstStr(&payload, {"prompt", "user_prompt"});
  draft.Response = FirstStr(&payload, {"last_assistant_message", "response", "assistant_message"});
  draft.Model = FirstStr(&payload, {"model"});
  const std::string payload_turn_id = FirstStr(&payload, {"turn_id", "turnId"});
  int64_t duration = firstInt64(&payload, {"duration_ms", "durationMs"});
  draft.Status = FirstStr(&payload, {"status"});
  const json::Value* stop_flag = payload.Find("stop_hook_active");

  SessionCursor cursor(input.Store, model::kAgentClaudeCode, draft.SessionID, transcript_path);
  std::string title;

  if (draft.Kind == model::kHookPromptSubmit) {
    draft.Prompt = CleanClaudePrompt(prompt);
    // Leaves before recordPrompt and save, so a prompt made only of scaffolding counts no turn and
    // writes no state.
    if (base::TrimSpace(draft.Prompt).empty()) {
      result.Emit = false;
      return {};
    }
    cursor.recordPrompt(now);
  } else {
    duration = cursor.duration(duration, now);
    ClaudeDelta delta;
    // Starts at the saved offset and on success returns the new one. On failure the offset stays
    // and whatever reached delta is dropped, leaving an event made from the payload.
    auto read = readTranscriptDelta(transcript_path, cursor.offset(),
                                    [&delta](std::string_view line) { readLine(line, delta); });
    draft.Prompt = cleanedPayloadPrompt(prompt);
    if (read) {
      cursor.setOffset(*read);
      // Summed only after the last line, because a later line of the same message may still
      // replace its usage.
      draft.Usage = SumClaudeMessageUsage(delta.by_message, delta.unidentified);
      draft.Tools = delta.tools.Take();
      draft.Files = delta.files.Take();
      if (draft.Prompt.empty()) draft.Prompt = std::move(delta.prompt);
      if (draft.Model.empty()) draft.Model = std::move(delta.model);
      if (draft.Response.empty()) draft.Response = std::move(delta.reply);
      title = std::move(delta.title);
    }
  }

  // Has to follow recordPrompt, so that a prompt event carries the number of the turn it opens. An
  // id in the payload wins over the counted one.
  draft.TurnID = cursor.turnID(payload_turn_id);
  draft.DurationMs = duration;
  cursor.save();
  result.StateKey = cursor.key();

  draft.RawMeta.Set("raw_event", std::string(event_name));
  draft.RawMeta.Set("transcript_path", transcript_path);
  if (!title.empty()) draft.RawMeta.Set("conversation_title", title);
  if (stop_flag != nullptr && stop_flag->IsBool()) draft.RawMeta.Set("stop_hook_active", stop_flag->AsBool());

  result.Event = FinalizeEvent(std::move(draft), input.Config, now);
  return {};
}

std::string ExtractAnthropicContentText(const json::Value* content) {
  if (content == nullptr) return "";
  if (content->IsString()) return std::string(base::TrimSpace(content->AsString()));
  if (!content->IsArray()) return "";
  // Each line's text is copied once: the pieces are trimmed, so what they join into is too.
  std::string text;
  for (const json::Value& block : content->AsArray()) {
    // The type is compared after trimming, so " text " counts as text. Tool calls and loose values
    // in the list are skipped.
    if (!block.IsObject() || textView(block.Get("type")) != "text") continue;
    std::string_view piece = textView(block.Get("text"));
    if (piece.empty()) continue;
    if (!text.empty()) text += '\n';
    text += piece;
  }
  return text;
}

AssistantContent ExtractAnthropicAssistantContent(const json::Value* content) {
  AssistantContent out;
  out.text = ExtractAnthropicContentText(content);
  // Plain text content has a reply but no blocks, hence no tools or files.
  if (content == nullptr || !content->IsArray()) return out;
  for (const json::Value& block : content->AsArray()) {
    if (!block.IsObject() || textView(block.Get("type")) != "tool_use") continue;
    AddUnique(out.tools, strVal(block.Get("name")));
    if (const json::Value* tool_input = block.Get("input")) ExtractFilesFromValue(*tool_input, out.files);
  }
  return out;
}

void AddClaudeMessageUsage(std::string_view message_id, model::TokenUsage usage, MessageUsage& by_message,
                           model::TokenUsage& unidentified) {
  // Fills in the total that the comparison below relies on: 10 input and 5 output tokens given
  // with a total of 0 become 15.
  usage.Normalize();
  if (usage == model::TokenUsage{}) return;
  std::string_view id = base::TrimSpace(message_id);
  if (id.empty()) {
    unidentified.Add(usage);
    return;
  }
  auto it = by_message.lower_bound(id);  // one walk of the tree finds the row or where it goes
  if (it == by_message.end() || it->first != id) {
    by_message.emplace_hint(it, std::string(id), usage);
    return;
  }
  const model::TokenUsage& held = it->second;
  // With 10 in and 40 out held (50), a later 10 and 20 (30) changes nothing. At equal totals, 3
  // and 7 replaces 5 and 5 because 7 is the larger output. A complete tie keeps the held row.
  bool keep_held = held.TotalTokens > usage.TotalTokens ||
                   (held.TotalTokens == usage.TotalTokens && held.OutputTokens >= usage.OutputTokens);
  if (!keep_held) it->second = usage;
}

// The base arrives by value and serves as the running sum, so the caller's unidentified usage is
// left unchanged.
model::TokenUsage SumClaudeMessageUsage(const MessageUsage& by_message, model::TokenUsage base) {
  for (const auto& [id, usage] : by_message) base.Add(usage);
  base.Normalize();
  return base;
}

}  // namespace tavoro::parser
