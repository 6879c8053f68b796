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
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/sync/codex_backfill.h"
#include "internal/sync/discovery.h"
#include "internal/sync/ordered_parallel.h"
#include "internal/sync/parse_context.h"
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
  const AgentOverrides overrides = std::move(loaded_policy.policy.AgentOverrides);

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
    const std::vector<discoveredFile> files =
        discoverTranscriptFileInfosWithOverrides(user_home, agent, cutoff, overrides);
    AgentStats stats = summary.ByAgent.contains(agent) ? summary.ByAgent[agent] : AgentStats{};
    IDSet covered;

    // Files are parsed side by side; what a result changes on disk happens in file order.
    forEachInOrder<parsedFile>(
        files.size(), orderedWindow{parseWorkerCount(files.size()), kParseAheadBytes},
        [&files](size_t i) { return files[i].Size; },
        [&](size_t i) {
          parsedFile file{parseTranscriptFileWithContext(agent, files[i].Path, cutoff, metadata_view, options.Config,
                                                         files[i].ModTime, ctx.get())};
          if (file.parsed) {
            file.turns = static_cast<int64_t>(file.parsed->Session.Events.size());
            // A dry run only counts: the events need not wait for their turn.
            if (options.DryRun) file.parsed->Session.Events = {};
          }
          return file;
        },
        [&](size_t i, parsedFile file) {
          if (!file.parsed) return;  // unreadable: passed over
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
