#include "internal/sync/selected_sync.h"

#include <algorithm>
#include <map>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/queue/queue.h"
#include "internal/state/state.h"
#include "internal/sync/backfill.h"
#include "internal/sync/preview.h"

namespace tavoro::sync {

namespace {

int64_t currentSize(const std::string& path) {
  if (path.empty()) return 0;
  auto info = base::Stat(path);
  return info ? info->size : 0;
}

base::Status advanceSession(const state::Store& store, const scannedSession& session) {
  const std::string& agent = session.Item.AgentType;
  if (session.Sources.empty()) {
    return advanceSessionState(&store, agent, session.Item.SessionID, session.Item.TranscriptPath,
                               currentSize(session.Item.TranscriptPath), static_cast<int64_t>(session.Events.size()),
                               session.LastCodexTotal);
  }
  for (const sessionSource& source : session.Sources) {
    const int64_t size = source.FileSize != 0 ? source.FileSize : currentSize(source.TranscriptPath);
    auto advanced = advanceSessionState(&store, agent, source.RawSessionID, source.TranscriptPath, size,
                                        source.TurnCount, source.LastCodexTotal);
    if (!advanced) return advanced;
  }
  return {};
}

// A sync the user asked for stops on a damaged policy.json: its default record knows none of the
// user's custom terms or decisions.
base::Result<policy::Policy> loadSyncPolicy(std::string_view home) {
  policy::LoadResult loaded = policy::LoadFrom(home);
  if (!loaded.status) return base::Fail(base::Wrapf(std::move(loaded.status.error()), "load policy failed"));
  return std::move(loaded.policy);
}

Summary emptySummary(int64_t days) {
  Summary summary;
  summary.Days = days;
  return summary;
}

}  // namespace

base::Result<Summary> persistScannedSessions(std::string_view home, int64_t days,
                                             const std::vector<scannedSession>& sessions,
                                             const std::optional<std::vector<std::string>>& custom_terms,
                                             const std::function<base::Time()>& clock, const persistFilter& filter) {
  auto loaded = loadSyncPolicy(home);
  if (!loaded) return base::Fail(loaded.error());
  const policy::Policy& current_policy = *loaded;
  const std::vector<std::string>& terms = custom_terms ? *custom_terms : current_policy.CustomRedactTerms;
  auto queue = queue::New(home);
  if (!queue) return base::Fail(queue.error());
  auto state_dir = config::StateDir(home);
  if (!state_dir) return base::Fail(state_dir.error());
  const state::Store store = state::NewStore(std::move(*state_dir));
  const std::string updated_at = base::FormatRFC3339UTC(clock ? clock() : base::Now());

  Summary summary;
  summary.Days = days;
  std::map<std::string, policy::SessionDecision> decisions;
  bool any_kept = false;
  for (const scannedSession& session : sessions) {
    if (filter && !filter(session, current_policy)) continue;
    any_kept = true;
    const int64_t turns = static_cast<int64_t>(session.Events.size());
    ++summary.SessionsScanned;
    summary.TurnsParsed += turns;
    int64_t queued = 0;
    for (const model::Event* event : session.Events) {
      if (queue->Enqueue(applyRedactionToEvent(*event, terms))) ++queued;
    }
    summary.EventsQueued += queued;
    AgentStats& stats = summary.ByAgent[session.Item.AgentType];
    ++stats.Sessions;
    stats.Turns += turns;
    stats.EventsQueued += queued;
    if (queued < turns) continue;  // the next sync retries the whole session

    if (auto advanced = advanceSession(store, session); !advanced) return base::Fail(advanced.error());
    const LocalSessionItem& item = session.Item;
    decisions[item.SessionKey] = policy::SessionDecision{
        .SessionKey = item.SessionKey,
        .AgentType = item.AgentType,
        .SessionID = item.SessionID,
        .WorkspacePath = item.WorkspacePath,
        .ProjectName = item.ProjectName,
        .Decision = std::string(policy::kDecisionAllow),
        .DeletedRemote = false,
        .UpdatedAt = updated_at,
    };
  }
  if (any_kept) {
    auto saved = policy::Update(home, [&decisions](policy::Policy& current) -> base::Status {
      for (const auto& [key, decision] : decisions) current.SessionDecisions[key] = decision;
      return {};
    });
    if (!saved) return base::Fail(saved.error());
  }
  return summary;
}

base::Result<Summary> SyncSelectedSessions(SelectiveSyncOptions options) {
  auto window = resolveScanWindow(options);
  if (!window) return base::Fail(window.error());
  std::vector<std::string> keys;
  for (const std::string& entry : options.SessionKeys) {
    std::string key(base::TrimSpace(entry));
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  if (keys.empty()) return emptySummary(window->days);
  // Checked before the scan as well, so that a damaged policy costs no parsing.
  if (auto loaded = loadSyncPolicy(options.HomeDir); !loaded) return base::Fail(loaded.error());
  if (options.Targets.empty()) options.Targets = targetsForSessionKeys(options.Targets, keys);
  auto scanned = scanAllLocalSessionsFiltered(keys, options, eventDetail::upload);
  if (!scanned) return base::Fail(scanned.error());
  return persistScannedSessions(options.HomeDir, window->days, scanned->sessions, options.CustomTerms, options.Now,
                                [&keys](const scannedSession& session, const policy::Policy&) {
                                  return std::find(keys.begin(), keys.end(), session.Item.SessionKey) != keys.end();
                                });
}

base::Result<Summary> SyncAllLocalSessions(SyncAllOptions options) {
  auto window = resolveScanWindow(options);
  if (!window) return base::Fail(window.error());
  auto loaded = loadSyncPolicy(options.HomeDir);
  if (!loaded) return base::Fail(loaded.error());
  if (options.Targets.empty()) {
    for (std::string_view agent : model::kAllAgents) {
      if (!loaded->IsAgentDisabled(agent)) options.Targets.emplace_back(agent);
    }
    if (options.Targets.empty()) return emptySummary(window->days);
  }
  auto scanned = scanAllLocalSessionsFiltered({}, options, eventDetail::upload);
  if (!scanned) return base::Fail(scanned.error());
  return persistScannedSessions(options.HomeDir, window->days, scanned->sessions, options.CustomTerms, options.Now,
                                [](const scannedSession& session, const policy::Policy& policy) {
                                  if (session.Events.empty() || session.Item.SyncStatus == kSyncStatusSynced ||
                                      session.Item.PolicyDecision == policy::kDecisionDeny) {
                                    return false;
                                  }
                                  auto it = policy.SessionDecisions.find(session.Item.SessionKey);
                                  return it == policy.SessionDecisions.end() ||
                                         (it->second.Decision != policy::kDecisionDeny && !it->second.DeletedRemote);
                                });
}

}  // namespace tavoro::sync
