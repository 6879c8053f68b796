#include "internal/sync/codex_rollout_history.h"

#include "internal/parser/codex_text.h"
#include "internal/parser/codex_tokens.h"
#include "internal/parser/extract.h"
#include "internal/sync/record_time.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

model::TokenUsage normalizedUsage(const json::Object* usage_obj) {
  model::TokenUsage usage = parser::ExtractUsage(usage_obj);
  usage.Normalize();
  return usage;
}

}  // namespace

codexHistoryConsumer::codexHistoryConsumer(const std::string& path, base::Time cutoff, base::Time fallback,
                                           const parser::CodexMetadata* metadata, const config::Config& settings,
                                           scanParseContext* ctx)
    : metadata_(metadata),
      ctx_(ctx),
      log_(std::string(model::kAgentCodex), path, cutoff, fallback, settings, detailOf(ctx)),
      session_id_(transcriptStem(path)) {}

bool codexHistoryConsumer::wantLine(std::string_view line) const {
  if (hasQuoted(line, "\"session_meta\"") || hasQuoted(line, "\"turn_context\"")) return true;
  if (hasQuoted(line, "\"response_item\"")) {
    return hasQuoted(line, "\"message\"") || hasQuoted(line, "\"function_call\"") ||
           hasQuoted(line, "\"custom_tool_call\"") || hasQuoted(line, "\"tool_call\"");
  }
  if (hasQuoted(line, "\"event_msg\"")) {
    return hasQuoted(line, "\"user_message\"") || hasQuoted(line, "\"agent_message\"") ||
           hasQuoted(line, "\"token_count\"");
  }
  return false;
}

void codexHistoryConsumer::handle(const json::Object& record) {
  const json::Object* payload = parser::MapVal(&record, {"payload"});
  if (payload == nullptr) payload = &record;
  const std::string type = parser::FirstStr(&record, {"type"});
  if (type == "session_meta") {
    handleSessionMeta(*payload);
  } else if (type == "turn_context") {
    if (std::string cwd = parser::FirstStr(payload, {"cwd"}); !cwd.empty()) cwd_ = std::move(cwd);
    if (std::string model = parser::FirstStr(payload, {"model"}); !model.empty()) model_ = std::move(model);
  } else if (type == "response_item") {
    handleResponseItem(record, *payload);
  } else if (type == "event_msg") {
    handleEvent(record, *payload);
  }
}

void codexHistoryConsumer::handleSessionMeta(const json::Object& payload) {
  if (std::string id = parser::FirstStr(&payload, {"id", "session_id"}); !id.empty()) session_id_ = std::move(id);
  if (parent_id_.empty()) {
    if (const json::Value* source = payload.Find("source")) parent_id_ = parser::ExtractCodexParentThreadID(*source);
    if (parent_id_.empty()) parent_id_ = parser::FirstStr(&payload, {"parent_thread_id", "parentThreadId"});
  }
  if (std::string cwd = parser::FirstStr(&payload, {"cwd"}); !cwd.empty()) cwd_ = std::move(cwd);
  std::string model = parser::FirstStr(&payload, {"model"});
  if (model.empty()) {
    const json::Object* instructions = parser::MapVal(&payload, {"base_instructions"});
    model = parser::FirstStr(parser::MapVal(instructions, {"provenance"}), {"model"});
  }
  if (!model.empty()) model_ = std::move(model);
}

void codexHistoryConsumer::handleResponseItem(const json::Object& record, const json::Object& payload) {
  const std::string type = parser::FirstStr(&payload, {"type"});
  if (type == "message") {
    std::string text = parser::ExtractCodexMessageText(payload.Find("content"));
    if (text.empty()) return;
    const std::string role = parser::FirstStr(&payload, {"role"});
    if (role == "user") {
      if (parser::IsCodexInjectedBoilerplate(text)) return;
      startTurn(record, std::move(text));
    } else if (role == "assistant") {
      turn_.Response = std::move(text);
      takeTime(record);
      turn_.Open = true;
      activity_since_prompt_ = true;
    }
  } else if (type == "function_call" || type == "custom_tool_call" || type == "tool_call") {
    parser::AddUnique(turn_.Tools, parser::FirstStr(&payload, {"name", "tool_name"}));
    if (const json::Value* arguments = payload.Find("arguments"))
      parser::ExtractFilesFromValue(*arguments, turn_.Files);
    if (const json::Value* input = payload.Find("input")) parser::ExtractFilesFromValue(*input, turn_.Files);
    turn_.Open = true;
    activity_since_prompt_ = true;
  }
}

void codexHistoryConsumer::handleEvent(const json::Object& record, const json::Object& payload) {
  const std::string type = parser::FirstStr(&payload, {"type"});
  if (type == "token_count") {
    handleTokenCount(record, payload);
  } else if (type == "user_message") {
    std::string text = parser::FirstStr(&payload, {"message", "text"});
    if (text.empty() || parser::IsCodexInjectedBoilerplate(text)) return;
    startTurn(record, std::move(text));
  } else if (type == "agent_message") {
    std::string text = parser::FirstStr(&payload, {"message", "text"});
    if (text.empty()) return;
    turn_.Response = std::move(text);
    takeTime(record);
    turn_.Open = true;
    activity_since_prompt_ = true;
  }
}

void codexHistoryConsumer::handleTokenCount(const json::Object& record, const json::Object& payload) {
  const json::Object* info = parser::MapVal(&payload, {"info"});
  if (info == nullptr) info = &payload;
  if (std::string model = parser::FirstStr(info, {"model"}); !model.empty()) model_ = std::move(model);
  std::optional<model::TokenUsage> new_total;
  if (const json::Object* total = parser::MapVal(info, {"total_token_usage"})) new_total = normalizedUsage(total);
  if (const json::Object* last = parser::MapVal(info, {"last_token_usage"})) {
    // A repeated report of an unchanged total must not count the last request twice.
    if (!new_total || !last_total_ || !parser::TokensEqual(*new_total, *last_total_)) {
      turn_usage_sum_.Add(normalizedUsage(last));
      turn_usage_seen_ = true;
    }
  }
  if (new_total) last_total_ = new_total;
  takeTime(record);
  turn_.Open = true;
  activity_since_prompt_ = true;
}

void codexHistoryConsumer::startTurn(const json::Object& record, std::string prompt) {
  if (turn_.Open && !activity_since_prompt_ && turn_.Prompt == prompt) return;
  activity_since_prompt_ = false;
  if (turn_.Open && (!turn_.Response.empty() || last_total_ || turn_usage_seen_)) flush();
  turn_.Prompt = std::move(prompt);
  turn_.Time = parseTimestamp(record, log_.fallback());
  turn_.Open = true;
}

void codexHistoryConsumer::takeTime(const json::Object& record) {
  if (base::Time t = parseTimestamp(record, base::Time{}); t != base::Time{}) turn_.Time = t;
}

void codexHistoryConsumer::flush() {
  if (!turn_.Open) return;
  if (last_total_) {
    if (total_at_last_flush_) {
      turn_.Usage = parser::DiffTokenUsage(*last_total_, *total_at_last_flush_);
    } else if (turn_usage_seen_) {
      turn_.Usage = turn_usage_sum_;
    } else {
      turn_.Usage = *last_total_;
    }
    // Moves on even for a turn outside the window, so the first turn inside gets only its share.
    total_at_last_flush_ = last_total_;
  } else if (turn_usage_seen_) {
    turn_.Usage = turn_usage_sum_;
  }
  log_.flush(turn_, session_id_, cwd_, model_, [this]() -> std::optional<model::Project> {
    if (metadata_ != nullptr) return model::Project{};  // the finisher resolves the thread's project
    return detectProject(ctx_, cwd_);
  });
  turn_usage_sum_ = model::TokenUsage{};
  turn_usage_seen_ = false;
}

parsedFileResult codexHistoryConsumer::finish() {
  flush();
  std::vector<model::Event>& events = log_.events();
  if (!events.empty() && metadata_ != nullptr) {
    auto [project, thread] = metadata_->ResolveProject(session_id_, cwd_);
    if (parent_id_.empty()) {
      parent_id_ = thread.ParentThreadID;
      if (parent_id_.empty()) {
        auto it = metadata_->ParentByChild.find(session_id_);
        if (it != metadata_->ParentByChild.end()) parent_id_ = it->second;
      }
    }
    for (model::Event& event : events) {
      event.Project = project;
      if (!thread.Name.empty()) {
        if (!event.RawMeta) event.RawMeta.emplace();
        event.RawMeta->Set("conversation_title", thread.Name);
      }
      if (event.Model.empty()) event.Model = thread.Model;
    }
  }
  if (!parent_id_.empty() && parent_id_ != session_id_) {
    for (model::Event& event : events) {
      if (!event.RawMeta) event.RawMeta.emplace();
      event.RawMeta->Set("parent_thread_id", parent_id_);
    }
  }
  return log_.take(session_id_, total_at_last_flush_);
}

base::Result<parsedFileResult> parseCodexHistoryStream(const std::string& path, base::Time cutoff, base::Time fallback,
                                                       const parser::CodexMetadata* metadata,
                                                       const config::Config& settings, scanParseContext* ctx) {
  codexHistoryConsumer consumer(path, cutoff, fallback, metadata, settings, ctx);
  return streamHistory(path, consumer);
}

}  // namespace tavoro::sync
