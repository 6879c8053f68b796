#include "internal/sync/claude_history.h"

#include "internal/parser/extract.h"
#include "internal/parser/prompt_clean.h"
#include "internal/project/project.h"
#include "internal/sync/record_time.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

bool isTrue(const json::Value* value) { return value != nullptr && value->IsBool() && value->AsBool(); }

}  // namespace

claudeHistoryConsumer::claudeHistoryConsumer(const std::string& path, base::Time cutoff, base::Time fallback,
                                             scanParseContext* ctx, const config::Config& settings)
    : ctx_(ctx),
      log_(std::string(model::kAgentClaudeCode), path, cutoff, fallback, settings, detailOf(ctx)),
      session_id_(transcriptStem(path)) {}

bool claudeHistoryConsumer::wantLine(std::string_view line) const {
  if (!session_seen_ || cwd_.empty()) {
    if (hasQuoted(line, "\"cwd\"") || hasQuoted(line, "\"workspace_path\"") || hasQuoted(line, "\"sessionId\"") ||
        hasQuoted(line, "\"session_id\"")) {
      return true;
    }
  }
  if (hasQuoted(line, "\"assistant\"") || hasQuoted(line, "\"ai-title\"")) return true;
  if (!hasQuoted(line, "\"user\"")) return false;
  // User records that only carry tool results never hold a prompt.
  return !hasQuoted(line, "\"tool_result\"") || hasQuoted(line, "\"text\"");
}

void claudeHistoryConsumer::handle(const json::Object& record) {
  if (std::string id = parser::FirstStr(&record, {"sessionId", "session_id"}); !id.empty()) {
    session_id_ = std::move(id);
    session_seen_ = true;
  }
  if (std::string cwd = parser::FirstStr(&record, {"cwd", "workspace_path"}); !cwd.empty()) cwd_ = std::move(cwd);
  const std::string type = parser::FirstStr(&record, {"type"});
  if (type == "ai-title") {
    if (std::string title = parser::FirstStr(&record, {"aiTitle", "title"}); !title.empty()) title_ = std::move(title);
  } else if (type == "assistant") {
    handleAssistant(record);
  } else if (type == "user") {
    handleUser(record);
  }
}

void claudeHistoryConsumer::handleAssistant(const json::Object& record) {
  const json::Object* source = parser::MapVal(&record, {"message"});
  if (source == nullptr) source = &record;
  if (std::string model = parser::FirstStr(source, {"model"}); !model.empty()) model_ = std::move(model);
  if (const json::Object* usage_obj = parser::MapVal(source, {"usage"})) {
    model::TokenUsage usage = parser::ExtractUsage(usage_obj);
    usage.Normalize();
    parser::AddClaudeMessageUsage(parser::strVal(source->Find("id")), usage, by_message_, running_usage_);
  }
  parser::AssistantContent content = parser::ExtractAnthropicAssistantContent(source->Find("content"));
  if (!content.text.empty()) turn_.Response = std::move(content.text);
  for (const std::string& tool : content.tools) parser::AddUnique(turn_.Tools, tool);
  for (const std::string& file : content.files) parser::AddUnique(turn_.Files, file);
  if (base::Time t = parseTimestamp(record, base::Time{}); t != base::Time{}) turn_.Time = t;
  turn_.Open = true;
}

void claudeHistoryConsumer::handleUser(const json::Object& record) {
  if (isTrue(record.Find("isMeta"))) return;
  std::string text;
  if (const json::Object* message = parser::MapVal(&record, {"message"})) {
    text = parser::ExtractAnthropicContentText(message->Find("content"));
  } else {
    text = parser::FirstStr(&record, {"prompt", "text", "content"});
  }
  std::string prompt = parser::CleanClaudePrompt(text);
  if (prompt.empty()) return;
  if (turn_.Open && (!turn_.Response.empty() || !by_message_.empty() || parser::HasAnyToken(running_usage_))) {
    flush();
  }
  turn_.Prompt = std::move(prompt);
  turn_.Time = parseTimestamp(record, log_.fallback());
  turn_.Open = true;
}

void claudeHistoryConsumer::flush() {
  if (!turn_.Open) return;
  turn_.Usage = parser::SumClaudeMessageUsage(by_message_, running_usage_);
  log_.flush(turn_, session_id_, cwd_, model_,
             [this]() -> std::optional<model::Project> { return detectProject(ctx_, cwd_); });
  model_.clear();
  by_message_.clear();
  running_usage_ = model::TokenUsage{};
}

parsedFileResult claudeHistoryConsumer::finish() {
  flush();
  if (!title_.empty()) {
    for (model::Event& event : log_.events()) {
      if (!event.RawMeta) event.RawMeta.emplace();
      event.RawMeta->Set("conversation_title", title_);
      if (event.Project.Key == project::kGeneralProject) event.Project.Name = "临时会话 · " + title_;
    }
  }
  return log_.take(session_id_);
}

base::Result<parsedFileResult> parseClaudeHistoryStream(const std::string& path, base::Time cutoff, base::Time fallback,
                                                        scanParseContext* ctx, const config::Config& settings) {
  claudeHistoryConsumer consumer(path, cutoff, fallback, ctx, settings);
  return streamHistory(path, consumer);
}

}  // namespace tavoro::sync
