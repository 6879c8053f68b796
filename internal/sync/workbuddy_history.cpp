#include "internal/sync/workbuddy_history.h"

#include "internal/parser/claude.h"
#include "internal/parser/extract.h"
#include "internal/parser/prompt_clean.h"
#include "internal/sync/record_time.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

bool isTrue(const json::Value* value) { return value != nullptr && value->IsBool() && value->AsBool(); }

const json::Value* contentOf(const json::Object* obj) { return obj == nullptr ? nullptr : obj->Find("content"); }

}  // namespace

workBuddyHistoryConsumer::workBuddyHistoryConsumer(const std::string& path, base::Time cutoff, base::Time fallback,
                                                   const parser::WorkBuddyMetadata* metadata,
                                                   const config::Config& settings, scanParseContext* ctx)
    : metadata_(metadata),
      ctx_(ctx),
      log_(std::string(model::kAgentWorkBuddy), path, cutoff, fallback, settings, detailOf(ctx)),
      session_id_(transcriptStem(path)) {}

bool workBuddyHistoryConsumer::wantLine(std::string_view line) const {
  if (!session_named_ || cwd_.empty()) {
    for (std::string_view key : {"\"cwd\"", "\"workspace_path\"", "\"workspacePath\"", "\"session_id\"",
                                 "\"sessionId\"", "\"conversation_id\"", "\"conversationId\""}) {
      if (hasQuoted(line, key)) return true;
    }
  }
  const bool noise = hasQuoted(line, "\"function_call_result\"") || hasQuoted(line, "\"file-history-snapshot\"") ||
                     hasQuoted(line, "\"session-meta\"") || hasQuoted(line, "\"credit-usage\"");
  if (!noise) return true;
  for (std::string_view key : {"\"user\"", "\"assistant\"", "\"ai-title\"", "\"function_call\"", "\"reasoning\""}) {
    if (hasQuoted(line, key)) return true;
  }
  return false;
}

void workBuddyHistoryConsumer::handle(const json::Object& record) {
  if (std::string id = parser::FirstStr(&record, {"session_id", "sessionId", "conversation_id", "conversationId"});
      !id.empty()) {
    session_id_ = std::move(id);
    session_named_ = true;
  }
  if (std::string cwd = parser::FirstStr(&record, {"cwd", "workspace_path", "workspacePath"}); !cwd.empty()) {
    cwd_ = std::move(cwd);
  }
  const std::string kind = parser::FirstStr(&record, {"type"});
  const json::Object* provider = parser::MapVal(&record, {"providerData"});
  if (provider != nullptr && model_.empty()) model_ = parser::FirstStr(provider, {"model", "requestModelId"});

  if (kind == "ai-title") {
    if (std::string title = parser::FirstStr(&record, {"aiTitle", "title"}); !title.empty()) title_ = std::move(title);
  } else if (kind == "reasoning") {
    takeTime(record);
  } else if (kind == "function_call") {
    handleFunctionCall(record, provider);
  } else if (kind == "credit-usage" || kind == "session-meta" || kind == "function_call_result" ||
             kind == "file-history-snapshot") {
    return;
  } else {
    const json::Object* message = parser::MapVal(&record, {"message"});
    const json::Object* body = message != nullptr ? message : &record;
    const std::string role = parser::WorkBuddyEntryRole(&record);
    if (role == "user") {
      handleUser(record, message, body);
    } else if (role == "assistant" || message != nullptr || parser::MapVal(body, {"usage"}) != nullptr ||
               parser::HasAnyToken(parser::ExtractUsage(body))) {
      handleReply(record, message, body, provider);
    }
  }
}

void workBuddyHistoryConsumer::handleFunctionCall(const json::Object& record, const json::Object* provider) {
  parser::AddUnique(turn_.Tools, parser::FirstStr(&record, {"name", "tool_name", "toolName"}));
  if (const json::Value* arguments = record.Find("arguments")) parser::ExtractFilesFromValue(*arguments, turn_.Files);
  takeProvider(provider);
  takeTime(record);
  turn_.Open = true;
}

void workBuddyHistoryConsumer::handleUser(const json::Object& record, const json::Object* message,
                                          const json::Object* body) {
  if (parser::IsWorkBuddyMetaMessage(&record)) return;
  std::string text = parser::ExtractWorkBuddyText(record.Find("content"));
  if (text.empty() && message != nullptr) text = parser::ExtractWorkBuddyText(contentOf(message));
  if (text.empty()) text = parser::FirstStr(body, {"text", "prompt"});
  if (text.empty() && message != nullptr) text = parser::FirstStr(&record, {"text", "prompt"});
  if (text.empty()) text = parser::ExtractAnthropicContentText(contentOf(body));
  std::string prompt = parser::CleanWorkBuddyPrompt(text);
  if (prompt.empty()) return;
  if (turn_.Open && (!turn_.Response.empty() || parser::HasAnyToken(turn_.Usage))) flush();
  turn_.Prompt = std::move(prompt);
  turn_.Time = parseTimestamp(record, log_.fallback());
  turn_.Open = true;
}

void workBuddyHistoryConsumer::handleReply(const json::Object& record, const json::Object* message,
                                           const json::Object* body, const json::Object* provider) {
  takeProvider(provider);
  if (std::string model = parser::FirstStr(body, {"model", "modelName"}); !model.empty()) model_ = std::move(model);
  if (provider == nullptr) {
    model::TokenUsage usage;
    if (const json::Object* usage_obj = parser::MapVal(body, {"usage"})) {
      usage = parser::ExtractUsage(usage_obj);
    } else if (model::TokenUsage flat = parser::ExtractUsage(body); parser::HasAnyToken(flat)) {
      usage = flat;
    }
    usage.Normalize();
    turn_.Usage.Add(usage);
  }
  const bool suppressed = provider != nullptr && isTrue(provider->Find("skipRun"));

  std::string text = parser::ExtractWorkBuddyText(record.Find("content"));
  if (text.empty() && message != nullptr) text = parser::ExtractWorkBuddyText(contentOf(message));
  if (text.empty()) {
    // Anthropic-style content also names the tools and files, whether or not it has text.
    parser::AssistantContent content = parser::ExtractAnthropicAssistantContent(contentOf(body));
    for (const std::string& tool : content.tools) parser::AddUnique(turn_.Tools, tool);
    for (const std::string& file : content.files) parser::AddUnique(turn_.Files, file);
    text = std::move(content.text);
  }
  if (text.empty()) text = parser::FirstStr(body, {"text", "response"});
  if (text.empty() && message != nullptr) text = parser::FirstStr(&record, {"text", "response"});
  if (!text.empty() && !suppressed) {
    if (std::string cleaned = parser::CleanWorkBuddyPrompt(text); !cleaned.empty()) turn_.Response = std::move(cleaned);
  }
  takeTime(record);
  turn_.Open = true;
}

void workBuddyHistoryConsumer::takeProvider(const json::Object* provider) {
  if (provider == nullptr) return;
  if (std::string model = parser::FirstStr(provider, {"model", "requestModelId"}); !model.empty()) {
    model_ = std::move(model);
  }
  parser::AddWorkBuddyProviderUsage(provider, seen_message_ids_, turn_.Usage);
}

void workBuddyHistoryConsumer::takeTime(const json::Object& record) {
  if (base::Time t = parseTimestamp(record, base::Time{}); t != base::Time{}) turn_.Time = t;
}

void workBuddyHistoryConsumer::flush() {
  log_.flush(turn_, session_id_, cwd_, model_, [this]() -> std::optional<model::Project> {
    if (metadata_ != nullptr) return model::Project{};  // the finisher resolves the session's project
    return detectProject(ctx_, cwd_);
  });
  model_.clear();
}

parsedFileResult workBuddyHistoryConsumer::finish() {
  flush();
  std::vector<model::Event>& events = log_.events();
  if (!events.empty() && metadata_ != nullptr) {
    auto [project, session] = parser::ResolveProject(metadata_, session_id_, cwd_, title_);
    for (model::Event& event : events) {
      event.Project = project;
      if (!session.Title.empty()) {
        if (!event.RawMeta) event.RawMeta.emplace();
        event.RawMeta->Set("conversation_title", session.Title);
      }
      if (event.Model.empty() && !session.Model.empty()) event.Model = session.Model;
    }
  }
  return log_.take(session_id_);
}

base::Result<parsedFileResult> parseWorkBuddyHistoryStream(const std::string& path, base::Time cutoff,
                                                           base::Time fallback,
                                                           const parser::WorkBuddyMetadata* metadata,
                                                           const config::Config& settings, scanParseContext* ctx) {
  workBuddyHistoryConsumer consumer(path, cutoff, fallback, metadata, settings, ctx);
  return streamHistory(path, consumer);
}

}  // namespace tavoro::sync
