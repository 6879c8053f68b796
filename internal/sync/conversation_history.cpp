/*
 * Turns a stream of JSON records into prompt-and-reply turns. handle picks up the session id and
 * working directory, then passes the record to handleUser or handleReply, which fill the single
 * open turn_. A later prompt closes that turn once it has a reply or tokens, and finish closes the
 * last one, so records must arrive in file order and finish must come last.
 * parseCursorHistoryStream runs this over a file with a cleaner that only trims whitespace.
 */
#include "internal/sync/conversation_history.h"

#include "internal/base/text.h"
#include "internal/parser/claude.h"
#include "internal/parser/extract.h"
#include "internal/sync/record_time.h"

namespace tavoro::sync {

namespace json = base::json;

// ctx is kept as a raw pointer and settings as a reference inside log_, so both must outlive the
// consumer.
genericConversationHistoryConsumer::genericConversationHistoryConsumer(std::string agent, const std::string& path,
                                                                       base::Time cutoff, base::Time fallback,
                                                                       PromptCleaner cleaner, scanParseContext* ctx,
                                                                       const config::Config& settings)
    : cleaner_(std::move(cleaner)),
      ctx_(ctx),
      log_(std::move(agent), path, cutoff, fallback, settings, detailOf(ctx)),
      session_id_(transcriptStem(path)) {}

// The id and directory are taken before the record is sorted, so a system note that adds nothing
// to a turn can still name the session.
void genericConversationHistoryConsumer::handle(const json::Object& record) {
  if (std::string id = parser::FirstStr(&record, {"session_id", "sessionId", "conversation_id", "conversationId"});
      !id.empty()) {
    session_id_ = std::move(id);
  }
  if (std::string cwd = parser::FirstStr(&record, {"cwd", "workspace_path", "workspacePath"}); !cwd.empty()) {
    cwd_ = std::move(cwd);
  }
  const std::string kind = parser::FirstStr(&record, {"type", "role"});
  const json::Object* message = parser::MapVal(&record, {"message"});
  const json::Object* body = message != nullptr ? message : &record;
  if (kind == "user") {
    handleUser(record, body);
    return;
  }
  // Unwrapped records of other kinds count as replies only with a usage object or token counters:
  // one with "output_tokens" of 2 does, a plain note does not.
  const bool counts = kind == "assistant" || message != nullptr || parser::MapVal(body, {"usage"}) != nullptr ||
                      parser::HasAnyToken(parser::ExtractUsage(body));
  if (counts) handleReply(record, body);
}

void genericConversationHistoryConsumer::handleUser(const json::Object& record, const json::Object* body) {
  std::string text = parser::FirstStr(body, {"text", "prompt", "content"});
  if (text.empty()) text = parser::ExtractAnthropicContentText(body->Find("content"));
  std::string prompt = cleaner_(text);
  // Returning before the flush lets a blank prompt leave the open turn as it is.
  if (prompt.empty()) return;
  // A turn with neither reply text nor tokens is not flushed; the new prompt overwrites the old
  // one.
  if (turn_.Open && (!turn_.Response.empty() || parser::HasAnyToken(turn_.Usage))) flush();
  turn_.Prompt = std::move(prompt);
  turn_.Time = parseTimestamp(record, log_.fallback());
  turn_.Open = true;
}

void genericConversationHistoryConsumer::handleReply(const json::Object& record, const json::Object* body) {
  if (std::string model = parser::FirstStr(body, {"model", "modelName"}); !model.empty()) model_ = std::move(model);
  model::TokenUsage usage;
  if (const json::Object* usage_obj = parser::MapVal(body, {"usage"})) {
    usage = parser::ExtractUsage(usage_obj);
  } else if (model::TokenUsage flat = parser::ExtractUsage(body); parser::HasAnyToken(flat)) {
    usage = flat;
  }
  usage.Normalize();
  // Usage adds up over the reply records of a turn, so 3 input tokens and then 2 output tokens
  // total 5.
  turn_.Usage.Add(usage);

  parser::AssistantContent content = parser::ExtractAnthropicAssistantContent(body->Find("content"));
  std::string text = std::move(content.text);
  if (text.empty()) text = parser::FirstStr(body, {"text", "response"});
  // A later non-empty text replaces the response, while tools and files gather without repeats.
  if (!text.empty()) turn_.Response = cleaner_(text);
  for (const std::string& tool : content.tools) parser::AddUnique(turn_.Tools, tool);
  for (const std::string& file : content.files) parser::AddUnique(turn_.Files, file);
  // The zero default marks a reply without a timestamp, which then leaves the prompt's time in
  // place.
  if (base::Time t = parseTimestamp(record, base::Time{}); t != base::Time{}) turn_.Time = t;
  turn_.Open = true;
}

void genericConversationHistoryConsumer::flush() {
  log_.flush(turn_, session_id_, cwd_, model_,
             [this]() -> std::optional<model::Project> { return detectProject(ctx_, cwd_); });
  // The next turn must not inherit this model; the session id and directory do carry over.
  model_.clear();
}

parsedFileResult genericConversationHistoryConsumer::finish() {
  flush();
  return log_.take(session_id_);
}

base::Result<parsedFileResult> parseCursorHistoryStream(const std::string& path, base::Time cutoff, base::Time fallback,
                                                        scanParseContext* ctx, const config::Config& settings) {
  genericConversationHistoryConsumer consumer(
      std::string(model::kAgentCursor), path, cutoff, fallback,
      [](std::string_view text) { return std::string(base::TrimSpace(text)); }, ctx, settings);
  return streamHistory(path, consumer);
}

}  // namespace tavoro::sync
