#include "internal/sync/backfill.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/parser/antigravity_meta.h"
#include "internal/parser/codex_meta.h"
#include "internal/parser/session_cursor.h"
#include "internal/parser/workbuddy_meta.h"
#include "internal/policy/decision.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/sync/codex_backfill.h"
#include "internal/sync/transcript_discovery.h"
#include "internal/sync/ordered_parallel.h"
#include "internal/sync/parse_context.h"
#include "internal/sync/session_identity.h"
#include "internal/sync/transcript_dispatch.h"

namespace tavoro::sync {

namespace {

bool isKnownAgent(std::string_view agent) {
  return std::find(model::kAllAgents.begin(), model::kAllAgents.end(), agent) != model::kAllAgents.end();
}

// The metadata of one agent, loaded for one run, detecting projects through the run's cache.
struct loadedMetadata {
  std::optional<parser::CodexMetadata> codex;
  std::optional<parser::WorkBuddyMetadata> workbuddy;
  std::optional<parser::AntigravityMetadata> antigravity;

  agentMetadata view() const {
    return agentMetadata{antigravity ? &*antigravity : nullptr, workbuddy ? &*workbuddy : nullptr,
                         codex ? &*codex : nullptr};
  }
};

loadedMetadata loadMetadata(std::string_view agent, const std::string& user_home, const std::string& custom_dir,
                            scanParseContext& ctx) {
  std::vector<std::string> extra_dirs;
  if (!custom_dir.empty()) extra_dirs.push_back(custom_dir);
  loadedMetadata loaded;
  if (agent == model::kAgentCodex) {
    loaded.codex = parser::LoadCodexMetadata(user_home, extra_dirs);
    loaded.codex->ProjectCache = &ctx.projCache;
  } else if (agent == model::kAgentWorkBuddy) {
    loaded.workbuddy = parser::LoadWorkBuddyMetadata(user_home, extra_dirs);
    loaded.workbuddy->ProjectCache = &ctx.projCache;
  } else if (agent == model::kAgentAntigravity) {
    loaded.antigravity = parser::LoadAntigravityMetadata(user_home, extra_dirs);
    loaded.antigravity->ProjectCache = &ctx.projCache;
  }
  return loaded;
}

// Input bytes that parsing may run ahead of the file being queued: what bounds the memory of parsed
// files waiting for their turn.
constexpr int64_t kParseAheadBytes = 64 << 20;
// Each worker may hold one parsed file past that bound: the count stays small on machines with many
// processors.
constexpr size_t kMaxParseWorkers = 6;

struct parsedFile {
  base::Result<parsedFileResult> parsed;
  int64_t turns = 0;
};

// The queue and state store of a real run; absent in a dry run.
struct runStores {
  std::optional<queue::Queue> queue;
  std::optional<state::Store> store;
};

// Queues the events in order; true when every one was written.
bool enqueueAll(const runStores& stores, const std::vector<model::Event>& events, Summary& summary, AgentStats& stats) {
  bool all_written = true;
  for (const model::Event& event : events) {
    if (stores.queue->Enqueue(event)) {
      ++summary.EventsQueued;
      ++stats.EventsQueued;
    } else {
      all_written = false;
    }
  }
  return all_written;
}

// What the user refused: a session whose decision is "deny" (a remote delete marks one so too), a
// sub-agent session of one, or a session in a project whose rule is "deny". Such a session is neither
// read, when its file name shows its id, nor queued, and the counts leave it out.
class deniedSessions {
 public:
  explicit deniedSessions(const policy::Policy& policy) : policy_(policy) {}

  // The file of a denied session: its name is the id, or ends in "-" and the id (Codex rollouts).
  bool fileDenied(std::string_view agent, const std::string& path) const {
    const std::string stem = transcriptStem(path);
    const std::string prefix = std::string(agent) + ":";
    for (const auto& [key, decision] : policy_.SessionDecisions) {
      if (!key.starts_with(prefix) || !denies(decision)) continue;
      const std::string_view id = std::string_view(key).substr(prefix.size());
      if (id.empty()) continue;
      if (stem == id || (stem.size() > id.size() && stem.ends_with(id) && stem[stem.size() - id.size() - 1] == '-')) {
        return true;
      }
    }
    return false;
  }

  bool sessionDenied(std::string_view agent, const parsedSession& session) const {
    if (keyDenied(agent, session.SessionID)) return true;
    for (const model::Event& event : session.Events) {
      if (keyDenied(agent, event.SessionID)) return true;
      if (auto rule = policy::MatchProjectRule(policy_, event.Project.WorkspacePath, event.Project.Key);
          rule && rule->Decision == policy::kDecisionDeny) {
        return true;
      }
    }
    eventRefs refs;
    for (const model::Event& event : session.Events) refs.push_back(&event);
    return keyDenied(agent, extractParentSessionIDFromEvents(refs));
  }

 private:
  static bool denies(const policy::SessionDecision& decision) {
    return decision.DeletedRemote || decision.Decision == policy::kDecisionDeny;
  }
  bool keyDenied(std::string_view agent, std::string_view id) const {
    if (base::TrimSpace(id).empty()) return false;
    auto it = policy_.SessionDecisions.find(policy::SessionKey(agent, base::TrimSpace(id)));
    return it != policy_.SessionDecisions.end() && denies(it->second);
  }

  const policy::Policy& policy_;
};

}  // namespace

base::Status advanceSessionState(const state::Store* store, std::string_view agent, std::string_view session_id,
                                 std::string_view transcript_path, int64_t transcript_size, int64_t turn_count,
                                 const std::optional<model::TokenUsage>& last_codex_total) {
  if (store == nullptr) return {};
  const std::string key = parser::StateKey(session_id, transcript_path);
  if (key.empty()) return {};
  state::SessionState record = store->Load(agent, key).value_or(state::SessionState{});
  record.TranscriptOffset = std::max(record.TranscriptOffset, transcript_size);
  if (!transcript_path.empty()) record.TranscriptPath = std::string(transcript_path);
  record.TurnCount = std::max(record.TurnCount, turn_count);
  record.SetSyncedTurns(record.TurnCount);
  if (last_codex_total) record.LastCodexTotal = last_codex_total;
  return store->Save(agent, key, record);
}

base::Result<Summary> Run(const BackfillOptions& options) {
  const base::Time now = options.Now ? options.Now() : base::Now();
  const int64_t days = options.Days < 1 ? kDefaultSyncDays : options.Days;
  const base::Time cutoff = now - std::chrono::hours(24) * days;

  std::string user_home(base::TrimSpace(options.UserHome));
  if (user_home.empty()) {
    auto found = base::UserHomeDir();
    if (!found) return base::Fail(found.error());
    user_home = *found;
  }
  std::vector<std::string> targets = options.Targets;
  if (targets.empty()) targets.assign(model::kAllAgents.begin(), model::kAllAgents.end());

  // A damaged policy.json may hold folder overrides the defaults do not know: a real run stops rather
  // than queue from the wrong folders; a dry run only counts, with the defaults.
  policy::LoadResult loaded_policy = policy::LoadFrom(options.HomeDir);
  if (!loaded_policy.status && !options.DryRun) {
    return base::Fail(base::Wrapf(std::move(loaded_policy.status.error()), "load policy failed"));
  }
  const AgentOverrides overrides = loaded_policy.policy.AgentOverrides;
  const deniedSessions denied(loaded_policy.policy);

  runStores stores;
  if (!options.DryRun) {
    auto opened = queue::New(options.HomeDir);
    if (!opened) return base::Fail(opened.error());
    stores.queue.emplace(std::move(*opened));
    auto state_dir = config::StateDir(options.HomeDir);
    if (!state_dir) return base::Fail(state_dir.error());
    stores.store.emplace(state::NewStore(std::move(*state_dir)));
  }

  std::unique_ptr<scanParseContext> ctx = newScanParseContext(user_home);
  Summary summary;
  summary.Days = days;

  for (const std::string& agent : targets) {
    if (!isKnownAgent(agent)) continue;
    const std::string custom_dir = customAgentConfigDir(overrides, agent);
    const loadedMetadata metadata = loadMetadata(agent, user_home, custom_dir, *ctx);
    const agentMetadata metadata_view = metadata.view();
    std::vector<discoveredFile> files = discoverTranscriptFileInfosWithOverrides(user_home, agent, cutoff, overrides);
    std::erase_if(files, [&](const discoveredFile& file) { return denied.fileDenied(agent, file.Path); });
    AgentStats stats = summary.ByAgent.contains(agent) ? summary.ByAgent[agent] : AgentStats{};
    IDSet covered;

    // Files are parsed side by side; what a result changes on disk happens in file order.
    forEachInOrder<parsedFile>(
        files.size(), orderedWindow{std::min(parseWorkerCount(files.size()), kMaxParseWorkers), kParseAheadBytes},
        [&files](size_t i) { return files[i].Size; },
        [&](size_t i) {
          parsedFile file{parseTranscriptFileWithContext(agent, files[i].Path, cutoff, metadata_view, options.Config,
                                                         files[i].ModTime, ctx.get())};
          if (file.parsed && denied.sessionDenied(agent, file.parsed->Session)) {
            file.parsed = base::Fail(base::Error("session denied"));
          }
          if (file.parsed) {
            file.turns = static_cast<int64_t>(file.parsed->Session.Events.size());
            // A dry run only counts: the events need not wait for their turn.
            if (options.DryRun) file.parsed->Session.Events = {};
          }
          return file;
        },
        [&](size_t i, parsedFile file) {
          if (!file.parsed) return;  // unreadable or denied: passed over
          const parsedSession& session = file.parsed->Session;
          if (agent == model::kAgentCodex && !session.SessionID.empty() && file.turns > 0) {
            covered.insert(session.SessionID);
          }
          ++summary.SessionsScanned;
          summary.TurnsParsed += file.turns;
          if (!options.DryRun && enqueueAll(stores, session.Events, summary, stats)) {
            // A failed state save only means the next hook call re-reads older lines.
            (void)advanceSessionState(&*stores.store, agent, session.SessionID, files[i].Path, files[i].Size,
                                      file.turns, session.LastCodexTotal);
          }
          ++stats.Sessions;
          stats.Turns += file.turns;
        });

    if (metadata.codex) {
      for (const parsedSession& session :
           backfillCodexFromSQLiteFiltered(&*metadata.codex, covered, cutoff, nullptr, options.Config)) {
        if (denied.sessionDenied(agent, session)) continue;
        const int64_t turns = static_cast<int64_t>(session.Events.size());
        ++summary.SessionsScanned;
        ++stats.Sessions;
        summary.TurnsParsed += turns;
        stats.Turns += turns;
        if (!options.DryRun) enqueueAll(stores, session.Events, summary, stats);
      }
    }
    if (stats.Sessions > 0 || stats.Turns > 0) summary.ByAgent[agent] = stats;
  }
  return summary;
}

}  // namespace tavoro::sync
