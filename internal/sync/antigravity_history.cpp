#include "internal/sync/antigravity_history.h"

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/parser/antigravity.h"
#include "internal/parser/extract.h"
#include "internal/parser/prompt_clean.h"
#include "internal/sync/antigravity_workspace.h"
#include "internal/sync/record_time.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

void setMeta(model::Event& event, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  if (!event.RawMeta) event.RawMeta.emplace();
  event.RawMeta->Set(std::string(key), value);
}

}  // namespace

std::string antigravityConversationID(const std::string& transcript_path) {
  const std::string name = base::Base(base::Dir(base::Dir(base::Dir(transcript_path))));
  return name == "." || name == "/" ? transcript_path : name;
}

antigravityHistoryConsumer::antigravityHistoryConsumer(const std::string& path, base::Time cutoff, base::Time fallback,
                                                       const parser::AntigravityMetadata* metadata,
                                                       const config::Config& settings, scanParseContext* ctx)
    : metadata_(metadata),
      ctx_(ctx),
      log_(std::string(model::kAgentAntigravity), path, cutoff, fallback, settings, detailOf(ctx)),
      conversation_id_(antigravityConversationID(path)) {
  if (metadata_ != nullptr) {
    auto it = metadata_->Conversations.find(conversation_id_);
    if (it != metadata_->Conversations.end()) meta_workspace_ = base::TrimSpace(it->second.WorkspacePath);
  }
}

bool antigravityHistoryConsumer::wantLine(std::string_view line) const {
  if (hasQuoted(line, "\"USER_INPUT\"")) return true;
  const bool planner = hasQuoted(line, "\"PLANNER_RESPONSE\"");
  if (planner && hasQuoted(line, "\"DONE\"")) return true;
  if (planner && workspaceUnknown() && planner_workspace_.empty() &&
      (hasQuoted(line, "\"tool_calls\"") || hasQuoted(line, "\"toolCalls\""))) {
    return true;
  }
  if (!workspaceUnknown()) return false;
  for (std::string_view key : {"\"cwd\"", "\"workspacePath\"", "\"workspace_path\"", "\"workspacePaths\"",
                               "\"workspace_paths\"", "\"workspaceRoots\""}) {
    if (hasQuoted(line, key)) return true;
  }
  return false;
}

void antigravityHistoryConsumer::handle(const json::Object& record) {
  if (workspaceUnknown()) stream_workspace_ = extractExplicitAntigravityWorkspace(record);
  const std::string kind = parser::FirstStr(&record, {"type"});
  if (kind == "USER_INPUT") {
    handleUserInput(record);
  } else if (kind == "PLANNER_RESPONSE") {
    handlePlannerResponse(record);
  }
}

void antigravityHistoryConsumer::handleUserInput(const json::Object& record) {
  if (turn_.Open && (!turn_.Response.empty() || parser::HasAnyToken(turn_.Usage))) flush();
  std::string text = parser::FirstStr(&record, {"content", "text", "lastUserInput", "userInput"});
  if (text.empty()) text = parser::FirstStr(parser::MapVal(&record, {"payload"}), {"content", "text", "lastUserInput"});
  turn_.Prompt = parser::CleanAntigravityPrompt(text);
  turn_.Time = parseTimestamp(record, log_.fallback());
  turn_.Open = true;
}

void antigravityHistoryConsumer::handlePlannerResponse(const json::Object& record) {
  const json::Object* body = parser::MapVal(&record, {"payload", "plannerResponse"});
  if (body == nullptr) body = &record;
  // Unfinished responses still show where the conversation works.
  if (workspaceUnknown() && planner_workspace_.empty()) {
    planner_workspace_ = extractAntigravityWorkspaceFromPlanner(*body, ctx_);
  }
  std::string status = parser::FirstStr(body, {"status"});
  if (status.empty()) status = parser::FirstStr(&record, {"status"});
  if (status != "DONE") return;

  if (std::string model = parser::FirstStr(body, {"model", "modelName"}); !model.empty()) model_ = std::move(model);
  model::TokenUsage usage = parser::ExtractUsage(body);
  if (!parser::HasAnyToken(usage)) usage = parser::ExtractUsage(parser::MapVal(body, {"usage", "tokenUsage"}));
  usage.Normalize();
  turn_.Usage.Add(usage);
  if (std::string response = parser::FirstStr(body, {"content", "text", "response"}); !response.empty()) {
    turn_.Response = std::move(response);
  }
  for (std::string_view key : {"tool_calls", "toolCalls"}) {
    if (const json::Value* calls = body->Find(key))
      parser::ExtractAntigravityToolCalls(*calls, turn_.Tools, turn_.Files);
  }
  if (base::Time t = parseTimestamp(record, base::Time{}); t != base::Time{}) turn_.Time = t;
  turn_.Open = true;
}

void antigravityHistoryConsumer::flush() {
  // Every event's project is set by the finisher, once the workspace is settled.
  log_.flush(turn_, conversation_id_, "", model_, []() -> std::optional<model::Project> { return model::Project{}; });
  model_.clear();
}

parsedFileResult antigravityHistoryConsumer::finish() {
  flush();
  std::vector<model::Event>& events = log_.events();
  if (!events.empty()) {
    std::string workspace = meta_workspace_;
    if (workspace.empty()) workspace = stream_workspace_;
    if (workspace.empty()) workspace = planner_workspace_;
    parser::AntigravityMetadata cache_only;
    const parser::AntigravityMetadata* metadata = metadata_;
    if (metadata == nullptr && ctx_ != nullptr) {
      cache_only.ProjectCache = &ctx_->projCache;
      metadata = &cache_only;
    }
    auto [project, conversation] = parser::ResolveProject(metadata, conversation_id_, workspace);
    for (model::Event& event : events) {
      event.Project = project;
      setMeta(event, "conversation_title", conversation.Title);
      if (conversation.ProjectID != "outside-of-project") {
        setMeta(event, "antigravity_project_id", conversation.ProjectID);
      }
      setMeta(event, "antigravity_project_name", conversation.ProjectName);
      setMeta(event, "parent_conversation_id", conversation.ParentConversationID);
      setMeta(event, "subagent_name", conversation.AgentName);
    }
  }
  return log_.take(conversation_id_);
}

base::Result<parsedFileResult> parseAntigravityHistoryStream(const std::string& path, base::Time cutoff,
                                                             base::Time fallback,
                                                             const parser::AntigravityMetadata* metadata,
                                                             const config::Config& settings, scanParseContext* ctx) {
  antigravityHistoryConsumer consumer(path, cutoff, fallback, metadata, settings, ctx);
  return streamHistory(path, consumer);
}

}  // namespace tavoro::sync
