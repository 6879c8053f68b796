#include "internal/parser/workbuddy.h"

#include <limits>
#include <optional>
#include <utility>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/parser/claude.h"
#include "internal/parser/delta.h"
#include "internal/parser/finalize.h"
#include "internal/parser/prompt_clean.h"
#include "internal/parser/session_cursor.h"
#include "internal/parser/workbuddy_meta.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

bool isTrue(const json::Value* v) { return v != nullptr && v->IsBool() && v->AsBool(); }

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// What the new transcript entries of one turn told.
struct WorkBuddyDelta {
  std::string prompt, response, model, title, cwd;
  bool cwd_known = false;  // from the payload or an earlier entry
  std::vector<std::string> tools, files;
  MessageIDSet counted;  // provider message ids whose usage is already in `provider`
  model::TokenUsage provider;
};

void takeProviderModel(const json::Object* provider_data, WorkBuddyDelta& d) {
  std::string model = FirstStr(provider_data, {"model", "requestModelId"});
  if (!model.empty()) d.model = std::move(model);
}

void readFunctionCall(const json::Object& entry, const json::Object* provider_data, WorkBuddyDelta& d) {
  AddUnique(d.tools, FirstStr(&entry, {"name", "tool_name", "toolName"}));
  if (const json::Value* arguments = entry.Find("arguments")) ExtractFilesFromValue(*arguments, d.files);
  if (provider_data != nullptr) {
    AddWorkBuddyProviderUsage(provider_data, d.counted, d.provider);
    takeProviderModel(provider_data, d);
  }
}

void readUserEntry(const json::Object& entry, const json::Object* message, WorkBuddyDelta& d) {
  if (IsWorkBuddyMetaMessage(&entry)) return;
  std::string text = ExtractWorkBuddyText(entry.Find("content"));
  if (text.empty()) text = FirstStr(&entry, {"prompt", "text"});
  if (text.empty() && message != nullptr) text = ExtractWorkBuddyText(message->Find("content"));
  if (text.empty() && message != nullptr) text = ExtractAnthropicContentText(message->Find("content"));
  if (std::string cleaned = CleanWorkBuddyPrompt(text); !cleaned.empty()) d.prompt = std::move(cleaned);
}

void readAssistantEntry(const json::Object& entry, const json::Object* message, const json::Object* provider_data,
                        WorkBuddyDelta& d) {
  const json::Object* src = message != nullptr ? message : &entry;
  if (provider_data != nullptr) {
    AddWorkBuddyProviderUsage(provider_data, d.counted, d.provider);
    takeProviderModel(provider_data, d);
  }
  if (std::string model = FirstStr(src, {"model", "modelName"}); !model.empty()) d.model = std::move(model);
  if (provider_data == nullptr) {
    // Without a provider record there is no message id to tell repeats apart.
    const json::Object* usage_obj = MapVal(src, {"usage"});
    model::TokenUsage usage = ExtractUsage(usage_obj != nullptr ? usage_obj : src);
    usage.Normalize();
    if (usage_obj != nullptr || HasAnyToken(usage)) d.provider.Add(usage);
  }
  // A skipped run's text is not the answer the user saw.
  const bool skip_run = provider_data != nullptr && isTrue(provider_data->Find("skipRun"));

  AssistantContent content = ExtractAnthropicAssistantContent(src->Find("content"));
  std::string text = ExtractWorkBuddyText(entry.Find("content"));
  if (text.empty() && message != nullptr) text = ExtractWorkBuddyText(message->Find("content"));
  if (text.empty()) text = content.text;
  if (text.empty()) text = FirstStr(src, {"text", "response"});
  if (text.empty() && message != nullptr) text = FirstStr(&entry, {"text", "response"});
  if (!text.empty() && !skip_run) {
    if (std::string cleaned = CleanWorkBuddyPrompt(text); !cleaned.empty()) d.response = std::move(cleaned);
  }
  for (const std::string& tool : content.tools) AddUnique(d.tools, tool);
  for (const std::string& file : content.files) AddUnique(d.files, file);
}

bool isIgnoredType(std::string_view type) {
  for (std::string_view ignored :
       {"reasoning", "credit-usage", "session-meta", "function_call_result", "file-history-snapshot"}) {
    if (type == ignored) return true;
  }
  return false;
}

void readLine(std::string_view text, WorkBuddyDelta& d) {
  auto value = json::Parse(text);
  if (!value || !value->IsObject()) return;
  const json::Object& entry = value->AsObject();
  if (!d.cwd_known) {
    d.cwd = FirstStr(&entry, {"cwd", "workspace_path", "workspacePath"});
    d.cwd_known = !d.cwd.empty();
  }
  const std::string type = strVal(entry.Find("type"));
  const json::Object* provider_data = MapVal(&entry, {"providerData"});
  if (provider_data != nullptr && d.model.empty()) d.model = FirstStr(provider_data, {"model", "requestModelId"});

  if (type == "ai-title") {
    if (std::string title = FirstStr(&entry, {"aiTitle", "title"}); !title.empty()) d.title = std::move(title);
    return;
  }
  if (isIgnoredType(type)) return;
  if (type == "function_call") {
    readFunctionCall(entry, provider_data, d);
    return;
  }
  const std::string role = WorkBuddyEntryRole(&entry);
  const json::Object* message = MapVal(&entry, {"message"});
  if (role == "user") {
    readUserEntry(entry, message, d);
  } else if (role == "assistant" || message != nullptr || MapVal(&entry, {"usage"}) != nullptr) {
    readAssistantEntry(entry, message, provider_data, d);
  }
}

model::TokenUsage payloadUsage(const json::Object& payload) {
  model::TokenUsage usage = ExtractUsage(&payload);
  if (HasAnyToken(usage)) return usage;
  if (const json::Object* nested = MapVal(&payload, {"usage", "token_usage"})) usage = ExtractUsage(nested);
  return usage;
}

std::string homeDir(const ParseInput& input) {
  std::string home(base::TrimSpace(input.UserHome));
  if (home.empty()) {
    if (auto h = base::UserHomeDir()) home = std::string(base::TrimSpace(*h));
  }
  return home;
}

// The project from WorkBuddy's own files; the database is read only for a session without a folder
// or in a playground folder, where the display names cannot tell.
std::optional<model::Project> placeSession(const ParseInput& input, EventDraft& draft, const std::string& title) {
  const std::string home = homeDir(input);
  const std::string config_dir(base::TrimSpace(input.AgentConfigDir));
  if (home.empty() && config_dir.empty()) return std::nullopt;
  const bool needs_database = draft.Workspace.empty() || isWorkBuddyPlaygroundDir(draft.Workspace);
  WorkBuddyMetadata md = needs_database ? LoadWorkBuddyMetadata(home, {config_dir})
                                        : LoadWorkBuddyDisplayNames(home, {config_dir});
  auto [project, session] = ResolveProject(&md, draft.SessionID, draft.Workspace, title);
  if (!session.Title.empty()) draft.RawMeta.Set("conversation_title", session.Title);
  if (base::TrimSpace(draft.Model).empty() && !session.Model.empty()) draft.Model = session.Model;
  return std::move(project);
}

}  // namespace

base::Status parseWorkBuddy(std::string_view event_name, const json::Object& payload, base::Time now,
                            ParseResult& result, const ParseInput& input) {
  EventDraft draft;
  draft.Agent = std::string(model::kAgentWorkBuddy);
  draft.RedactTerms = input.RedactTerms;
  draft.Kind = normalizeHookEvent(event_name);
  draft.SessionID = FirstStr(&payload, {"session_id", "sessionId", "conversation_id", "conversationId"});
  const std::string transcript_path = FirstStr(&payload, {"transcript_path", "transcriptPath"});
  draft.Workspace = FirstStr(&payload, {"cwd", "workspace_path", "workspacePath"});
  const std::string prompt = CleanWorkBuddyPrompt(FirstStr(&payload, {"prompt", "user_prompt", "userInput"}));
  draft.Response = CleanWorkBuddyPrompt(FirstStr(&payload, {"last_assistant_message", "response", "text"}));
  draft.Model = FirstStr(&payload, {"model", "modelName"});
  const std::string payload_turn_id = FirstStr(&payload, {"turn_id", "turnId"});
  int64_t duration = firstInt64(&payload, {"duration_ms", "durationMs"});
  draft.Status = FirstStr(&payload, {"status"});
  draft.Usage = payloadUsage(payload);

  SessionCursor cursor(input.Store, model::kAgentWorkBuddy, draft.SessionID, transcript_path);
  std::string title;

  if (draft.Kind == model::kHookPromptSubmit) {
    if (base::TrimSpace(prompt).empty()) {
      result.Emit = false;
      return {};
    }
    cursor.recordPrompt(now);
    draft.Prompt = prompt;
  } else {
    duration = cursor.duration(duration, now);
    WorkBuddyDelta delta;
    delta.cwd_known = !draft.Workspace.empty();
    auto read = readTranscriptDelta(transcript_path, cursor.offset(),
                                    [&delta](std::string_view line) { readLine(line, delta); });
    if (read) {
      cursor.setOffset(*read);
      if (!HasAnyToken(draft.Usage) && HasAnyToken(delta.provider)) draft.Usage = delta.provider;
      if (draft.Workspace.empty()) draft.Workspace = std::move(delta.cwd);
      draft.Prompt = prompt.empty() ? std::move(delta.prompt) : prompt;
      if (draft.Response.empty()) draft.Response = std::move(delta.response);
      if (draft.Model.empty()) draft.Model = std::move(delta.model);
      draft.Tools = std::move(delta.tools);
      draft.Files = std::move(delta.files);
      title = std::move(delta.title);
    } else {
      draft.Prompt = prompt;  // the same lines are tried again next time
    }
  }

  draft.TurnID = cursor.turnID(payload_turn_id);
  draft.DurationMs = duration;
  cursor.save();
  result.StateKey = cursor.key();

  draft.RawMeta.Set("raw_event", std::string(event_name));
  draft.RawMeta.Set("transcript_path", transcript_path);
  std::optional<model::Project> project = placeSession(input, draft, title);
  result.Event = FinalizeEventWithProject(std::move(draft), input.Config, now, project ? &*project : nullptr);
  return {};
}

std::string WorkBuddyEntryRole(const json::Object* entry) {
  if (entry == nullptr) return "";
  std::string role;
  if (base::EqualFold(strVal(entry->Find("type")), "message")) {
    role = FirstStr(entry, {"role"});
  } else {
    role = FirstStr(entry, {"type", "role"});
  }
  return base::ToLower(role);
}

bool IsWorkBuddyMetaMessage(const json::Object* entry) {
  if (entry == nullptr) return false;
  if (isTrue(entry->Find("isMeta"))) return true;
  const json::Object* provider_data = MapVal(entry, {"providerData"});
  return provider_data != nullptr && isTrue(provider_data->Find("isMeta"));
}

std::string ExtractWorkBuddyText(const json::Value* value) {
  if (value == nullptr) return "";
  if (value->IsString()) return std::string(base::TrimSpace(value->AsString()));
  if (!value->IsArray()) return "";
  std::string text;
  for (const json::Value& block : value->AsArray()) {
    if (!block.IsObject()) continue;
    const std::string type = base::ToLower(strVal(block.Get("type")));
    if (!type.empty() && type != "input_text" && type != "output_text" && type != "text") continue;
    std::string piece = strVal(block.Get("text"));
    if (piece.empty()) continue;
    if (!text.empty()) text += '\n';
    text += piece;
  }
  return std::string(base::TrimSpace(text));
}

int64_t extractDetailSliceInt64(const json::Value* value, Keys keys) {
  if (value == nullptr || !value->IsArray()) return 0;
  int64_t sum = 0;
  for (const json::Value& element : value->AsArray()) {
    if (element.IsObject()) sum = saturatingAdd(sum, firstInt64(&element.AsObject(), keys));
  }
  return sum;
}

model::TokenUsage ExtractWorkBuddyUsage(const json::Object* provider_data) {
  model::TokenUsage out;
  const json::Object* usage = MapVal(provider_data, {"usage"});
  const json::Object* u = MapVal(provider_data, {"rawUsage"});
  if (u == nullptr) u = usage;
  if (u == nullptr) return out;

  int64_t input = firstInt64(u, {"prompt_tokens", "input_tokens", "inputTokens", "promptTokens"});
  if (input == 0 && usage != nullptr) input = firstInt64(usage, {"inputTokens", "prompt_tokens", "input_tokens"});
  out.OutputTokens = firstInt64(u, {"completion_tokens", "output_tokens", "outputTokens", "completionTokens"});
  if (out.OutputTokens == 0 && usage != nullptr) {
    out.OutputTokens = firstInt64(usage, {"outputTokens", "completion_tokens", "output_tokens"});
  }
  out.TotalTokens = firstInt64(u, {"total_tokens", "totalTokens"});
  if (out.TotalTokens == 0 && usage != nullptr) out.TotalTokens = firstInt64(usage, {"totalTokens", "total_tokens"});

  const Keys kCached = {"cached_tokens", "cachedTokens"};
  int64_t cache = firstInt64(u, {"prompt_cache_hit_tokens", "cache_read_input_tokens", "cache_read_tokens",
                                 "cached_input_tokens", "cacheReadTokens"});
  if (cache == 0) cache = firstInt64(MapVal(u, {"prompt_tokens_details"}), kCached);
  if (cache == 0) cache = extractDetailSliceInt64(u->Find("inputTokensDetails"), kCached);
  if (cache == 0 && usage != nullptr) cache = extractDetailSliceInt64(usage->Find("inputTokensDetails"), kCached);
  out.CacheReadTokens = cache;

  out.CacheCreationTokens = firstInt64(u, {"prompt_cache_write_tokens", "cache_creation_input_tokens",
                                           "cache_creation_tokens", "cacheWriteTokens"});

  const Keys kReasoning = {"reasoning_tokens", "reasoningTokens"};
  int64_t reasoning = firstInt64(u, {"completion_thinking_tokens", "reasoning_tokens", "reasoning_output_tokens",
                                     "reasoningTokens"});
  if (reasoning == 0) reasoning = firstInt64(MapVal(u, {"completion_tokens_details"}), kReasoning);
  if (reasoning == 0) reasoning = extractDetailSliceInt64(u->Find("outputTokensDetails"), kReasoning);
  if (reasoning == 0 && usage != nullptr) {
    reasoning = extractDetailSliceInt64(usage->Find("outputTokensDetails"), kReasoning);
  }
  out.ReasoningTokens = reasoning;

  // The input counts only uncached tokens: the provider's miss count, else the prompt less its hits.
  if (int64_t miss = firstInt64(u, {"prompt_cache_miss_tokens"}); miss > 0) {
    input = miss;
  } else if (cache > 0 && cache <= input) {
    input -= cache;
  }
  out.InputTokens = input;
  out.Normalize();
  return out;
}

void AddWorkBuddyProviderUsage(const json::Object* provider_data, MessageIDSet& counted, model::TokenUsage& total) {
  if (provider_data == nullptr) return;
  model::TokenUsage usage = ExtractWorkBuddyUsage(provider_data);
  if (!HasAnyToken(usage)) return;
  const std::string id = FirstStr(provider_data, {"messageId"});
  if (!id.empty() && !counted.insert(id).second) return;
  total.Add(usage);
}

}  // namespace tavoro::parser
