#include "internal/sync/scan.h"

#include <memory>
#include <unordered_map>

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/sync/codex_backfill.h"
#include "internal/sync/meta_cache.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

// The agent's metadata for one scan; only the scanned agent's is loaded.
struct agentIndexes {
  cachedIndex<parser::CodexMetadata> codex;
  cachedIndex<parser::AntigravityMetadata> antigravity;
  cachedIndex<parser::WorkBuddyMetadata> workbuddy;
  std::string fingerprint;

  agentMetadata view() const {
    return agentMetadata{antigravity.index.get(), workbuddy.index.get(), codex.index.get()};
  }
};

agentIndexes loadIndexes(std::string_view agent, const std::string& user_home, const std::string& custom_dir,
                         scanParseContext& ctx) {
  agentIndexes loaded;
  if (agent == model::kAgentCodex) {
    loaded.codex = loadCodexMetadataCached(user_home, custom_dir, &ctx.projCache);
    loaded.fingerprint = loaded.codex.fingerprint;
  } else if (agent == model::kAgentAntigravity) {
    loaded.antigravity = loadAntigravityMetadataCached(user_home, custom_dir, &ctx.projCache);
    loaded.fingerprint = loaded.antigravity.fingerprint;
  } else if (agent == model::kAgentWorkBuddy) {
    loaded.workbuddy = loadWorkBuddyMetadataCached(user_home, custom_dir, &ctx.projCache);
    loaded.fingerprint = loaded.workbuddy.fingerprint;
  }
  return loaded;
}

std::string rawMetaString(const model::Event& event, std::string_view key) {
  if (!event.RawMeta) return "";
  const json::Value* value = event.RawMeta->Find(key);
  return value != nullptr && value->IsString() ? value->AsString() : "";
}

// What one agent's task needs; everything but the caches is read-only and shared by the tasks.
struct agentScan {
  std::string agent;
  const std::string& user_home;
  const state::Store* store;
  scanParseContext& ctx;
  const std::string& cfg_key;
  const idSet* targeted;  // null: every session
  const ScanOptions& options;
  const scanWindow& window;
  const policy::Policy& policy;
  WorkerPool& workers;
};

// Gathers the sources of one agent's task and the parent links their events name.
class sourceCollector {
 public:
  explicit sourceCollector(const agentScan& scan) : scan_(scan) {}

  // `times` is parallel to the session's events, or to its listed turns.
  void add(const parsedSession& session, const eventTimes& times, std::string path, int64_t size,
           std::shared_ptr<const void> owner) {
    const base::Time cutoff = scan_.window.cutoff, end = scan_.window.endExclusive;
    windowedEvents kept = session.Listed.empty() ? filterEventsByWindow(session.Events, times, cutoff, end)
                                                 : filterEventsByWindow(session.Listed, times, cutoff, end);
    std::string id(base::TrimSpace(session.SessionID));
    if ((kept.events.empty() && kept.listed.empty()) || id.empty()) return;
    if (path.empty() && !kept.events.empty()) path = rawMetaString(*kept.events.front(), "transcript_path");
    std::string parent = kept.events.empty() ? extractParentSessionIDFromTurns(kept.listed)
                                             : extractParentSessionIDFromEvents(kept.events);
    if (!parent.empty() && parent != id) {
      auto it = parents_.find(id);
      if (it == parents_.end() || base::TrimSpace(it->second).empty()) parents_.insert_or_assign(id, parent);
    }
    sources_.push_back(rawParsedSource{scan_.agent, std::move(id), std::move(path), size, std::move(kept.events),
                                       std::move(kept.times), session.LastCodexTotal, std::move(owner),
                                       std::move(kept.listed)});
  }

  std::vector<rawParsedSource>& sources() { return sources_; }
  const parentMap& parents() const { return parents_; }

 private:
  const agentScan& scan_;
  std::vector<rawParsedSource> sources_;
  parentMap parents_;
};

// Claude Code, WorkBuddy and Cursor name transcripts after their sessions: those files first, the
// rest only when a targeted session is still missing.
std::vector<parsedFileOutcome> parsePreferredFirst(const agentScan& scan, const std::vector<discoveredFile>& files,
                                                   const parseOptions& options) {
  std::vector<discoveredFile> preferred, rest;
  for (const discoveredFile& file : files) {
    (scan.targeted->contains(transcriptStem(file.Path)) ? preferred : rest).push_back(file);
  }
  std::vector<parsedFileOutcome> outcomes = parseFilesInParallel(scan.workers, scan.agent, preferred, options);
  idSet found;
  for (const parsedFileOutcome& outcome : outcomes) {
    if (outcome.ok) found.insert(std::string(base::TrimSpace(outcome.result->parse.Session.SessionID)));
  }
  const bool all_found = !preferred.empty() && std::all_of(scan.targeted->begin(), scan.targeted->end(),
                                                           [&](const std::string& id) { return found.contains(id); });
  if (!all_found && !rest.empty()) {
    std::vector<parsedFileOutcome> more = parseFilesInParallel(scan.workers, scan.agent, rest, options);
    outcomes.insert(outcomes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return outcomes;
}

std::vector<parsedFileOutcome> chooseAndParse(const agentScan& scan, const agentIndexes& indexes,
                                              const parseOptions& options) {
  const AgentOverrides& overrides = scan.policy.AgentOverrides;
  auto everything = [&] {
    return discoverTranscriptFileInfosWithOverrides(scan.user_home, scan.agent, scan.window.cutoff, overrides,
                                                    &scan.workers);
  };
  if (scan.targeted == nullptr) return parseFilesInParallel(scan.workers, scan.agent, everything(), options);
  if (scan.agent == model::kAgentAntigravity) {
    std::vector<discoveredFile> files = discoverTargetedAntigravityFiles(
        scan.user_home, scan.window.cutoff, overrides, indexes.antigravity.index.get(), *scan.targeted);
    return parseFilesInParallel(scan.workers, scan.agent, files.empty() ? everything() : files, options);
  }
  if (scan.agent == model::kAgentCodex) {
    std::vector<discoveredFile> files = filterCodexFilesForTargets(
        everything(), scan.window.cutoff, indexes.fingerprint, indexes.codex.index.get(), scan.cfg_key, *scan.targeted);
    return parseFilesInParallel(scan.workers, scan.agent, files, options);
  }
  return parsePreferredFirst(scan, everything(), options);
}

std::vector<scannedSession> scanAgentSessions(const agentScan& scan) {
  const std::string custom_dir = customAgentConfigDir(scan.policy.AgentOverrides, scan.agent);
  const agentIndexes indexes = loadIndexes(scan.agent, scan.user_home, custom_dir, scan.ctx);
  parseOptions options;
  options.Config = &scan.options.Config;
  options.CfgKey = scan.cfg_key;
  options.Cutoff = scan.window.cutoff;
  options.MetaFingerprint = indexes.fingerprint;
  options.Metadata = indexes.view();
  options.Ctx = &scan.ctx;

  sourceCollector collector(scan);
  IDSet seen;
  for (parsedFileOutcome& outcome : chooseAndParse(scan, indexes, options)) {
    if (!outcome.ok) continue;
    const parsedSession& session = outcome.result->parse.Session;
    if (scan.agent == model::kAgentCodex && !session.SessionID.empty() &&
        !(session.Events.empty() && session.Listed.empty())) {
      seen.insert(session.SessionID);
    }
    collector.add(session, outcome.result->times, outcome.file.Path, outcome.file.Size, outcome.result);
  }
  if (scan.agent == model::kAgentCodex && indexes.codex.index) {
    auto database_sessions = std::make_shared<const std::vector<parsedSession>>(backfillCodexFromSQLiteFiltered(
        indexes.codex.index.get(), seen, scan.window.cutoff, scan.targeted, scan.options.Config));
    for (const parsedSession& session : *database_sessions) {
      std::string path = session.Events.empty() ? "" : rawMetaString(session.Events.front(), "transcript_path");
      collector.add(session, parseEventTimestamps(session.Events), std::move(path), 0, database_sessions);
    }
  }

  std::vector<std::string> roots;
  std::vector<std::vector<rawParsedSource>> groups;  // parallel to roots
  std::unordered_map<std::string, size_t> group_of;
  for (rawParsedSource& source : deduplicateRawSources(std::move(collector.sources()))) {
    std::string root = resolveRootSessionID(scan.agent, source.RawSessionID, indexes.antigravity.index.get(),
                                            indexes.codex.index.get(), &collector.parents());
    if (root.empty()) root = source.RawSessionID;
    if (scan.targeted != nullptr && !scan.targeted->contains(root)) continue;
    auto [it, inserted] = group_of.try_emplace(root, roots.size());
    if (inserted) {
      roots.push_back(std::move(root));
      groups.emplace_back();
    }
    groups[it->second].push_back(std::move(source));
  }
  // Each group is merged and its row built on its own: the workers share only read-only inputs.
  std::vector<scannedSession> merged(roots.size());
  scan.workers.ForEachIndex(roots.size(), [&](size_t i) {
    const std::string title =
        lookupRootTitle(scan.agent, roots[i], indexes.antigravity.index.get(), indexes.codex.index.get());
    merged[i] = mergeSessionGroup(scan.agent, roots[i], title, std::move(groups[i]), scan.store, scan.policy);
  });
  return merged;
}

}  // namespace

std::string scanConfigKey(const config::Config& settings) {
  const model::Employee& e = settings.Employee;
  std::string key;
  for (const std::string* part : {&settings.Org, &e.ID, &e.Name, &e.Email, &e.Department, &e.Org}) {
    if (part != &settings.Org) key.push_back('\0');
    key += *part;
  }
  return key;
}

std::vector<parsedFileOutcome> parseFilesInParallel(WorkerPool& workers, std::string_view agent,
                                                    const std::vector<discoveredFile>& files,
                                                    const parseOptions& options) {
  std::vector<parsedFileOutcome> outcomes(files.size());
  workers.ForEachIndex(files.size(), [&](size_t i) {
    auto parsed = parseTranscriptCached(agent, files[i].Path, files[i].Size, files[i].ModTime, options);
    if (!parsed) return;  // unreadable: left out
    outcomes[i] = parsedFileOutcome{files[i], std::move(*parsed), true};
  });
  return outcomes;
}

base::Result<scanOutput> scanAllLocalSessionsFiltered(const std::vector<std::string>& session_keys,
                                                      const ScanOptions& options, eventDetail detail) {
  auto window = resolveScanWindow(options);
  if (!window) return base::Fail(window.error());
  auto user_home = resolveUserHome(options.UserHome);
  if (!user_home) return base::Fail(user_home.error());
  scanOutput output;
  output.window = *window;
  if (options.SkipLocalScan) return output;

  std::vector<std::string> agents = options.Targets;
  if (agents.empty()) agents.assign(model::kAllAgents.begin(), model::kAllAgents.end());
  std::optional<state::Store> store;
  // Listed once: a session without a record then costs no open.
  if (auto state_dir = config::StateDir(options.HomeDir)) store.emplace(state::Store::Listed(std::move(*state_dir)));
  // An unreadable policy counts as the defaults.
  const policy::Policy policy = policy::LoadFrom(options.HomeDir).policy;
  std::unique_ptr<scanParseContext> ctx = newScanParseContext(*user_home);
  ctx->detail = detail;
  const std::string cfg_key = scanConfigKey(options.Config);
  const std::optional<sessionTargets> filter = buildFilterSessionTargets(session_keys);

  std::optional<WorkerPool> own_workers;
  WorkerPool& workers = options.Workers != nullptr ? *options.Workers : own_workers.emplace();
  std::vector<agentScan> scans;  // in the agents' order
  for (const std::string& agent : agents) {
    if (!isAgentIdentifier(agent)) continue;
    const idSet* targeted = nullptr;
    if (filter) {
      auto it = filter->find(agent);
      if (it == filter->end() || it->second.empty()) continue;
      targeted = &it->second;
    }
    scans.push_back(agentScan{agent, *user_home, store ? &*store : nullptr, *ctx, cfg_key, targeted, options, *window,
                              policy, workers});
  }
  std::vector<std::vector<scannedSession>> slots(scans.size());
  workers.ForEachIndex(scans.size(), [&](size_t i) { slots[i] = scanAgentSessions(scans[i]); });
  for (std::vector<scannedSession>& slot : slots) {
    output.sessions.insert(output.sessions.end(), std::make_move_iterator(slot.begin()),
                           std::make_move_iterator(slot.end()));
  }
  return output;
}

}  // namespace tavoro::sync
