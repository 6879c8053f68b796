// The JSON forms of the assistant's records, in their files' key order.
#include "internal/assistant/store.h"
#include "internal/assistant/store_codec.h"
#include "internal/base/text.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;

// Encodes the items in order. An empty vector gives an empty array, not a missing key, so callers
// that want the key left out test for emptiness first.
template <class T, class F>
json::Value listOf(const std::vector<T>& items, F&& encode) {
  json::Array out;
  for (const T& item : items) out.push_back(encode(item));
  return json::Value(std::move(out));
}

// Replaces the contents of out instead of adding to them. A value that is no array fails before
// out is touched, but a bad element stops the walk with the ones before it already in out. Every
// record starts from T's own initial values, which stay for keys its text lacks.
template <class T, class F>
base::Status decodeList(const json::Value& value, std::vector<T>& out, F&& decode) {
  if (!value.IsArray()) return base::Fail(base::Error("json: cannot unmarshal into a list"));
  out.clear();
  for (const json::Value& item : value.AsArray()) {
    T record;
    if (auto st = decode(item, record); !st) return st;
    out.push_back(std::move(record));
  }
  return {};
}

// The trailing true leaves a text out when it is empty. The booleans and the weekday are written
// even when false or 0, because the defaults laid under a load may differ: a missing weekday in
// the weekly report would come back as 5, not Sunday.
json::Value scheduleJSON(const ReportSchedule& s) {
  return json::ObjectWriter()
      .Bool("enabled", s.Enabled)
      .String("time", s.Time)
      .Bool("workdays_only", s.WorkdaysOnly)
      .Int64("weekday", s.Weekday)
      .String("engine", s.Engine, true)
      .String("prompt", s.Prompt, true)
      .String("last_run_period", s.LastRunPeriod, true)
      .String("last_run_at", s.LastRunAt, true)
      .String("last_status", s.LastStatus, true)
      .String("last_error", s.LastError, true)
      .Build();
}

// A key that is missing leaves its field alone, so the caller's defaults show through:
// {"enabled":true} keeps a time of 18:00 set beforehand. No range is checked here; a weekday of 9
// is stored as read.
base::Status decodeSchedule(const json::Value& v, ReportSchedule& s) {
  return json::ObjectReader(v, "ReportSchedule")
      .Bool("enabled", s.Enabled)
      .String("time", s.Time)
      .Bool("workdays_only", s.WorkdaysOnly)
      .Int64("weekday", s.Weekday)
      .String("engine", s.Engine)
      .String("prompt", s.Prompt)
      .String("last_run_period", s.LastRunPeriod)
      .String("last_run_at", s.LastRunAt)
      .String("last_status", s.LastStatus)
      .String("last_error", s.LastError)
      .status();
}

// Keys left out for empty, false or zero values lose nothing, since decodeMessage fills a new
// ChatMessage whose initial values are the same.
json::Value messageJSON(const ChatMessage& m) {
  json::ObjectWriter w;
  w.String("id", m.ID).String("role", m.Role).String("content", m.Content);
  if (!m.ToolCalls.empty()) w.Field("tool_calls", listOf(m.ToolCalls, ToolEventJSON));
  w.String("engine", m.Engine, true).String("status", m.Status, true).String("error", m.Error, true);
  w.Bool("auth_required", m.AuthRequired, true).String("created_at", m.CreatedAt).Int64("duration_ms", m.DurationMs, true);
  return w.Build();
}

// The keys must match those of messageJSON; one renamed on a single side would leave its field at
// the initial value after a load.
base::Status decodeMessage(const json::Value& v, ChatMessage& m) {
  return json::ObjectReader(v, "ChatMessage")
      .String("id", m.ID)
      .String("role", m.Role)
      .String("content", m.Content)
      .Nested("tool_calls", [&](const json::Value& list) { return decodeList(list, m.ToolCalls, DecodeToolEvent); })
      .String("engine", m.Engine)
      .String("status", m.Status)
      .String("error", m.Error)
      .Bool("auth_required", m.AuthRequired)
      .String("created_at", m.CreatedAt)
      .Int64("duration_ms", m.DurationMs)
      .status();
}

}  // namespace

// auto_sync_mcp is written even when false, since it defaults to true and a missing key would
// switch it back on. An empty default_permission is left out, so it loads as the default
// "read-only".
json::Value SettingsJSON(const AssistantSettings& s) {
  json::ObjectWriter w;
  w.String("default_engine", s.DefaultEngine, true).String("default_permission", s.DefaultPermission, true);
  w.Bool("auto_sync_mcp", s.AutoSyncMCP).Bool("relay_auto_analyze_artifacts", s.RelayAutoAnalyzeArtifacts);
  w.String("relay_auto_analyze_engine", s.RelayAutoAnalyzeEngine, true);
  w.Field("daily_report", scheduleJSON(s.DailyReport)).Field("weekly_report", scheduleJSON(s.WeeklyReport));
  // A missing key reads back as no templates because the default list is empty too.
  if (!s.CustomTemplates.empty()) w.Field("custom_templates", listOf(s.CustomTemplates, PromptTemplateJSON));
  return w.Build();
}

// Lays the file over whatever s holds, so the caller fills in the defaults first. After a failure
// s may be half changed: templates ahead of a bad one are already in the list. It must then be
// discarded.
base::Status DecodeSettings(const json::Value& v, AssistantSettings& s) {
  return json::ObjectReader(v, "AssistantSettings")
      .String("default_engine", s.DefaultEngine)
      .String("default_permission", s.DefaultPermission)
      .Bool("auto_sync_mcp", s.AutoSyncMCP)
      .Bool("relay_auto_analyze_artifacts", s.RelayAutoAnalyzeArtifacts)
      .String("relay_auto_analyze_engine", s.RelayAutoAnalyzeEngine)
      .Nested("daily_report", [&](const json::Value& d) { return decodeSchedule(d, s.DailyReport); })
      .Nested("weekly_report", [&](const json::Value& d) { return decodeSchedule(d, s.WeeklyReport); })
      .Nested("custom_templates",
              [&](const json::Value& list) { return decodeList(list, s.CustomTemplates, DecodePromptTemplate); })
      .status();
}

namespace {

// One writer for both forms of a chat, so they differ in nothing but the two keys that with_head
// adds.
json::Value chatJSON(const ChatSession& c, bool with_head) {
  json::ObjectWriter w;
  w.String("id", c.ID)
      .String("title", c.Title)
      .String("engine", c.Engine)
      .String("external_session_id", c.ExternalSessionID, true)
      .String("permission_mode", c.PermissionMode)
      .String("workspace_path", c.WorkspacePath, true)
      .String("created_at", c.CreatedAt)
      .String("updated_at", c.UpdatedAt);
  // These keys have to stay ahead of "messages", or a reader of the head alone would miss them.
  // The count is written even when 0; an empty last message is left out.
  if (with_head) {
    // Worked out from the messages at each write, so the head agrees with the body below it.
    const ChatSummary s = SummaryOf(c);
    w.Int64("message_count", s.MessageCount).String("last_message", s.LastMessage, true);
  }
  // Kept last because it can be large. A chat without messages still gets an empty array.
  return w.Field("messages", listOf(c.Messages, messageJSON)).Build();
}

}  // namespace

json::Value ChatJSON(const ChatSession& c) { return chatJSON(c, false); }

// DecodeChat passes over the two added keys, so the same file serves both the full read and the
// list.
json::Value ChatFileJSON(const ChatSession& c) { return chatJSON(c, true); }

ChatSummary SummaryOf(const ChatSession& chat) {
  // Filled by position in ChatSummary's declared order. Most fields are strings, so swapping two
  // in the struct would still compile and mix up their values.
  ChatSummary s{chat.ID, chat.Title, chat.Engine, chat.PermissionMode, static_cast<int64_t>(chat.Messages.size()),
                "", chat.CreatedAt, chat.UpdatedAt};
  if (!chat.Messages.empty()) {
    // The last message counts whatever its role or status; when its text is empty, no earlier one
    // is used instead.
    const std::string& last = chat.Messages.back().Content;
    // Counted in runes, not bytes, so a multi-byte character is not split. Exactly 80 stay whole;
    // 81 become the first 80 and "...".
    s.LastMessage = base::RuneCount(last) > 80 ? std::string(base::CutRunes(last, 80)) + "..." : last;
  }
  return s;
}

// Without the list line this still succeeds and leaves MessageCount and LastMessage as they were,
// so success does not prove that the head carried them.
base::Status DecodeChatSummary(const json::Value& v, ChatSummary& s) {
  return json::ObjectReader(v, "ChatSession")
      .String("id", s.ID)
      .String("title", s.Title)
      .String("engine", s.Engine)
      .String("permission_mode", s.PermissionMode)
      .Int64("message_count", s.MessageCount)
      .String("last_message", s.LastMessage)
      .String("created_at", s.CreatedAt)
      .String("updated_at", s.UpdatedAt)
      .status();
}

// One bad message fails the whole chat. The stored count is not read here; Messages itself gives
// the number.
base::Status DecodeChat(const json::Value& v, ChatSession& c) {
  return json::ObjectReader(v, "ChatSession")
      .String("id", c.ID)
      .String("title", c.Title)
      .String("engine", c.Engine)
      .String("external_session_id", c.ExternalSessionID)
      .String("permission_mode", c.PermissionMode)
      .String("workspace_path", c.WorkspacePath)
      .String("created_at", c.CreatedAt)
      .String("updated_at", c.UpdatedAt)
      .Nested("messages", [&](const json::Value& list) { return decodeList(list, c.Messages, decodeMessage); })
      .status();
}

json::Value ChatSummaryJSON(const ChatSummary& s) {
  return json::ObjectWriter()
      .String("id", s.ID)
      .String("title", s.Title)
      .String("engine", s.Engine)
      .String("permission_mode", s.PermissionMode)
      .Int64("message_count", s.MessageCount)
      .String("last_message", s.LastMessage, true)
      .String("created_at", s.CreatedAt)
      .String("updated_at", s.UpdatedAt)
      .Build();
}

// Prompt and content are written even when empty; an empty error, a false auth_required and a zero
// duration are left out.
json::Value ReportJSON(const ReportRecord& r) {
  return json::ObjectWriter()
      .String("id", r.ID)
      .String("kind", r.Kind)
      .String("period_key", r.PeriodKey)
      .String("title", r.Title)
      .String("role", r.Role)
      .String("scope_label", r.ScopeLabel)
      .Bool("includes_team_scope", r.IncludesTeamScope)
      .String("engine", r.Engine)
      .String("prompt", r.Prompt)
      .String("content", r.Content)
      .String("status", r.Status)
      .String("error", r.Error, true)
      .Bool("auth_required", r.AuthRequired, true)
      .String("triggered_by", r.TriggeredBy)
      .String("created_at", r.CreatedAt)
      .Int64("duration_ms", r.DurationMs, true)
      .Build();
}

// Needs a fresh record: a report saved without an error has no "error" key, so a reused r would
// keep the previous report's text. The status is taken as any text, without a check against known
// words.
base::Status DecodeReport(const json::Value& v, ReportRecord& r) {
  return json::ObjectReader(v, "ReportRecord")
      .String("id", r.ID)
      .String("kind", r.Kind)
      .String("period_key", r.PeriodKey)
      .String("title", r.Title)
      .String("role", r.Role)
      .String("scope_label", r.ScopeLabel)
      .Bool("includes_team_scope", r.IncludesTeamScope)
      .String("engine", r.Engine)
      .String("prompt", r.Prompt)
      .String("content", r.Content)
      .String("status", r.Status)
      .String("error", r.Error)
      .Bool("auth_required", r.AuthRequired)
      .String("triggered_by", r.TriggeredBy)
      .String("created_at", r.CreatedAt)
      .Int64("duration_ms", r.DurationMs)
      .status();
}

}  // namespace tavoro::assistant
