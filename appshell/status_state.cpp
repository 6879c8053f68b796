#include "appshell/status_state.h"

#include "appshell/shell_language.h"
#include "internal/base/json.h"

namespace tavoro::appshell {
namespace {

using base::json::Value;

int64_t intMember(const Value& v, std::string_view key) {
  const Value* m = v.Get(key);
  return m != nullptr && m->IsNumber() ? m->Int64().value_or(0) : 0;
}

bool boolMember(const Value& v, std::string_view key) {
  const Value* m = v.Get(key);
  return m != nullptr && m->IsBool() && m->AsBool();
}

std::string textMember(const Value& v, std::string_view key) {
  const std::string* s = v.GetString(key);
  return s != nullptr ? *s : "";
}

}  // namespace

std::optional<StatusReply> ParseStatusReply(std::string_view body, base::Time now) {
  auto value = base::json::Parse(body);
  if (!value || !value->IsObject()) return std::nullopt;
  StatusReply reply;
  reply.connected = boolMember(*value, "connected");
  reply.queue_count = intMember(*value, "queue_count");
  reply.pending_count = intMember(*value, "pending_count");
  reply.autostart = boolMember(*value, "autostart");
  reply.resolved_language = textMember(*value, "resolved_language");
  if (const Value* targets = value->Get("hook_targets"); targets != nullptr && targets->IsArray()) {
    for (const Value& target : targets->AsArray()) {
      if (boolMember(target, "installed")) ++reply.installed_hooks;
    }
  }
  if (const Value* policy = value->Get("policy"); policy != nullptr && policy->IsObject()) {
    if (std::string mode = textMember(*policy, "upload_mode"); !mode.empty()) reply.upload_mode = mode;
    if (const Value* paused = policy->Get("paused"); paused != nullptr && paused->IsBool()) {
      reply.paused = paused->AsBool();
    } else if (std::string until = textMember(*policy, "paused_until"); !until.empty()) {
      auto at = base::ParseRFC3339(until);
      reply.paused = at && *at > now;
    }
  }
  return reply;
}

void ApplyStatusReply(TrayStatusState& state, const StatusReply& reply) {
  state.connected = true;
  state.serverOnline = reply.connected;
  state.pendingCount = reply.pending_count;
  state.queueCount = reply.queue_count;
  state.installedHooksCount = reply.installed_hooks;
  state.uploadMode = reply.upload_mode;
  state.paused = reply.paused;
  state.autoStart = reply.autostart;
  if (!reply.resolved_language.empty()) state.resolvedLanguage = reply.resolved_language;
}

std::string StatusTitle(const TrayStatusState& state) {
  return state.pendingCount < 1 ? "" : " " + std::to_string(state.pendingCount);
}

std::string StatusTooltip(const TrayStatusState& state, std::string_view language) {
  const Label word = state.paused ? Label::kPaused : state.serverOnline ? Label::kOnline : Label::kOffline;
  return "Tavoro (" + std::string(Text(word, language)) + std::string(Text(Label::kPendingPiece, language)) +
         std::to_string(state.pendingCount) + std::string(Text(Label::kQueuePiece, language)) +
         std::to_string(state.queueCount);
}

}  // namespace tavoro::appshell
