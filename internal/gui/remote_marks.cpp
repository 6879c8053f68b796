#include "internal/gui/remote_marks.h"

#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/model/event.h"
#include "internal/policy/policy.h"
#include "internal/state/state.h"

namespace tavoro::gui {

namespace {

void addKey(std::set<std::string>& keys, std::string_view key) {
  const std::string_view trimmed = base::TrimSpace(key);
  if (!trimmed.empty()) keys.emplace(trimmed);
}

bool hasKeyFor(const std::set<std::string>& keys, const std::string& session_id) {
  const std::string suffix = ":" + session_id;
  for (const std::string& key : keys) {
    if (key.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

std::set<std::string> collectDeletedSessionKeys(const base::Context& ctx, std::string_view data_home,
                                                const std::vector<std::string>& session_ids,
                                                const remote::Client* client) {
  const policy::Policy stored = policy::LoadFrom(data_home).policy;
  std::set<std::string> keys;
  std::vector<std::string> ids;
  for (const std::string& raw : session_ids) {
    const std::string id(base::TrimSpace(raw));
    if (id.empty()) continue;
    ids.push_back(id);
    for (const auto& [key, decision] : stored.SessionDecisions) {
      if (decision.SessionID == id) addKey(keys, key);
    }
    if (client == nullptr) continue;
    auto detail = client->GetSessionDetail(ctx, id, 1);
    if (!detail) continue;
    for (const std::string& agent : detail->Session.AgentsUsed.value_or(std::vector<std::string>{})) {
      if (!base::TrimSpace(agent).empty()) addKey(keys, policy::SessionKey(agent, id));
    }
    if (!detail->Session.AgentType.empty()) addKey(keys, policy::SessionKey(detail->Session.AgentType, id));
  }
  for (const std::string& id : ids) {
    if (hasKeyFor(keys, id)) continue;
    for (std::string_view agent : model::kAllAgents) addKey(keys, policy::SessionKey(agent, id));
  }
  return keys;
}

void markRemoteSessionsDeleted(std::string_view data_home, const std::set<std::string>& session_keys, base::Time now) {
  if (session_keys.empty()) return;
  const std::vector<std::string> keys(session_keys.begin(), session_keys.end());
  // The marks are written inside the locked update, so a consent answer written at the same moment
  // is kept; an unreadable policy stops here and leaves the session states alone too.
  auto saved = policy::Update(data_home, [&](policy::Policy& p) -> base::Status {
    policy::MarkSessionsDeletedRemote(p, keys, now);
    return {};
  });
  if (!saved && !policy::LoadFrom(data_home).status) return;

  auto dir = config::StateDir(data_home);
  if (!dir) return;
  const state::Store store = state::NewStore(std::move(*dir));
  for (const std::string& key : keys) {
    const size_t colon = key.find(':');
    if (colon == std::string::npos) continue;
    const std::string agent(base::TrimSpace(std::string_view(key).substr(0, colon)));
    const std::string session_id(base::TrimSpace(std::string_view(key).substr(colon + 1)));
    if (agent.empty() || session_id.empty()) continue;
    auto record = store.Load(agent, session_id);
    if (!record) continue;
    if (record->TurnCount <= 0 && record->TranscriptOffset <= 0 && !record->SyncedTurns) continue;
    record->SetSyncedTurns(0);
    (void)store.Save(agent, session_id, *record);
  }
}

}  // namespace tavoro::gui
