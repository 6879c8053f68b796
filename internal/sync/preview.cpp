#include "internal/sync/preview.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/policy/policy.h"
#include "internal/redact/redact.h"
#include "internal/sync/scan.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

constexpr size_t kSubagentSummaryRunes = 160;

json::Value subagentToJSON(const SubagentPreviewSummary& summary) {
  json::ObjectWriter out;
  out.String("subagent_key", summary.SubagentKey, /*omit_empty=*/true)
      .String("subagent_name", summary.SubagentName)
      .String("model", summary.Model, /*omit_empty=*/true)
      .Int64("turn_count", summary.TurnCount)
      .Int64("total_tokens", summary.TotalTokens);
  if (!summary.ToolsUsed.empty()) out.StringList("tools_used", summary.ToolsUsed);
  out.String("latest_summary", summary.LatestSummary, /*omit_empty=*/true);
  return out.Build();
}

}  // namespace

json::Value LocalSessionPreviewToJSON(const LocalSessionPreview& preview) {
  json::Array turns;
  turns.reserve(preview.Turns.size());
  for (const model::Event& turn : preview.Turns) turns.push_back(model::EventToJSON(turn));
  json::ObjectWriter out;
  out.Field("session", LocalSessionItemToJSON(preview.Session)).Field("turns", std::move(turns));
  if (!preview.SubagentSummaries.empty()) {
    json::Array summaries;
    for (const SubagentPreviewSummary& summary : preview.SubagentSummaries)
      summaries.push_back(subagentToJSON(summary));
    out.Field("subagent_summaries", std::move(summaries));
  }
  return out.Build();
}

void addSubagentSummary(std::vector<SubagentPreviewSummary>& summaries, std::string_view root_id,
                        const model::Event& event) {
  std::string id = rawMetaStr(event.RawMeta, "subagent_session_id");
  if (id.empty() && event.SessionID != root_id) id = event.SessionID;
  const std::string name = rawMetaStr(event.RawMeta, "subagent_name");
  const std::string key = !id.empty() ? id : !name.empty() ? name : "subagent";
  const std::string display = name.empty() ? key : name;
  auto it = std::find_if(summaries.begin(), summaries.end(),
                         [&](const SubagentPreviewSummary& s) { return s.SubagentKey == key; });
  if (it == summaries.end()) {
    it = summaries.insert(summaries.end(), SubagentPreviewSummary{});
    it->SubagentKey = key;
    it->SubagentName = display;
  } else if (it->SubagentName == key && display != key) {
    it->SubagentName = display;
  }
  ++it->TurnCount;
  it->TotalTokens += event.Tokens.TotalTokens;
  if (std::string_view model = base::TrimSpace(event.Model); !model.empty()) it->Model = std::string(model);
  if (event.ToolsUsed) appendUniqueStr(it->ToolsUsed, *event.ToolsUsed);
  if (!base::TrimSpace(event.ResponseSummary).empty()) {
    it->LatestSummary = std::string(base::CutRunes(base::CollapseSpace(event.ResponseSummary), kSubagentSummaryRunes));
  } else if (std::string_view work = base::TrimSpace(event.WorkSummary);
             !work.empty() && !isPlaceholderWorkSummary(work)) {
    it->LatestSummary = std::string(work);
  }
}

std::string rawMetaStr(const std::optional<json::Object>& raw_meta, std::string_view key) {
  if (!raw_meta) return "";
  const json::Value* value = raw_meta->Find(key);
  if (value == nullptr || !value->IsString()) return "";
  return std::string(base::TrimSpace(value->AsString()));
}

void appendUniqueStr(std::vector<std::string>& list, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (base::TrimSpace(text).empty()) continue;
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
  }
}

bool isPlaceholderWorkSummary(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  return trimmed == "Submitted prompt" || trimmed == "Completed agent turn" || trimmed == "Session ended" ||
         trimmed.starts_with("Used tools: ");
}

bool isSubagentEventForPreview(std::string_view root_session_id, const model::Event& event) {
  if (!event.SessionID.empty() && !root_session_id.empty() && event.SessionID != root_session_id) return true;
  for (std::string_view key : {"subagent_name", "subagent_session_id", "parent_conversation_id", "parent_thread_id"}) {
    if (!rawMetaStr(event.RawMeta, key).empty()) return true;
  }
  return false;
}

model::Event applyRedactionToEvent(const model::Event& event, const std::vector<std::string>& terms) {
  model::Event redacted = event;
  redacted.Prompt = redact::TextWithTerms(event.Prompt, terms);
  redacted.ResponseSummary = redact::TextWithTerms(event.ResponseSummary, terms);
  redacted.WorkSummary = model::BuildWorkSummary(redacted.HookEvent, redacted.Prompt, redacted.ResponseSummary,
                                                 redacted.ToolsUsed.value_or(std::vector<std::string>{}));
  return redacted;
}

std::vector<std::string> targetsForSessionKeys(const std::vector<std::string>& targets,
                                               const std::vector<std::string>& session_keys) {
  if (!targets.empty() || session_keys.empty()) return targets;
  std::vector<std::string> agents;
  for (const std::string& entry : session_keys) {
    std::string_view key = base::TrimSpace(entry);
    const size_t colon = key.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string agent(key.substr(0, colon));
    if (!isAgentIdentifier(agent)) return {};
    if (std::find(agents.begin(), agents.end(), agent) == agents.end()) agents.push_back(agent);
  }
  return agents;
}

base::Result<LocalSessionPreview> PreviewLocalSession(std::string_view session_key,
                                                      const std::optional<std::vector<std::string>>& custom_terms,
                                                      ScanOptions options) {
  const std::string key(base::TrimSpace(session_key));
  if (key.empty()) return base::Fail(base::Error("session_key is required"));
  if (options.Targets.empty()) options.Targets = targetsForSessionKeys(options.Targets, {key});
  auto scanned = scanAllLocalSessionsFiltered({key}, options, eventDetail::upload);
  if (!scanned) return base::Fail(scanned.error());
  // An unreadable policy leaves the built-in redaction in force.
  const policy::Policy policy = policy::LoadFrom(options.HomeDir).policy;
  const std::vector<std::string>& terms = custom_terms ? *custom_terms : policy.CustomRedactTerms;

  auto found = std::find_if(scanned->sessions.begin(), scanned->sessions.end(),
                            [&](const scannedSession& s) { return s.Item.SessionKey == key; });
  if (found == scanned->sessions.end()) return base::Fail(base::Wrapf(base::ErrNotExist(), "session {}", key));

  LocalSessionPreview preview;
  std::vector<model::Event> subagent_events;
  for (const model::Event* event : found->Events) {
    model::Event redacted = applyRedactionToEvent(*event, terms);
    if (base::TrimSpace(redacted.ResponseSummary).empty() && isPlaceholderWorkSummary(redacted.WorkSummary)) {
      redacted.WorkSummary.clear();
    }
    if (isSubagentEventForPreview(found->Item.SessionID, redacted)) {
      addSubagentSummary(preview.SubagentSummaries, found->Item.SessionID, redacted);
      subagent_events.push_back(std::move(redacted));
    } else {
      preview.Turns.push_back(std::move(redacted));
    }
  }
  if (preview.Turns.empty()) {
    for (model::Event& event : subagent_events) {
      if (!base::TrimSpace(event.Prompt).empty() || !base::TrimSpace(event.ResponseSummary).empty()) {
        preview.Turns.push_back(std::move(event));
      }
    }
  }
  preview.Session = found->Item;
  auto redact = [&](std::string_view text) { return redact::TextWithTerms(text, terms); };
  preview.Session.FirstPrompt = redact(preview.Session.FirstPrompt);
  preview.Session.LatestSummary = redact(preview.Session.LatestSummary);
  preview.Session.Title = RedactedTitle(preview.Session, redact);
  if (isPlaceholderWorkSummary(preview.Session.LatestSummary)) preview.Session.LatestSummary.clear();
  return preview;
}

}  // namespace tavoro::sync
