#include "internal/sync/session_merge.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "internal/base/text.h"
#include "internal/parser/session_cursor.h"
#include "internal/sync/scan_window.h"

namespace tavoro::sync {

namespace {

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// A turn with its time read once for the sort; `event` is null for a listed turn.
struct sortableTurn {
  sessionTurn turn;
  const model::Event* event;
  std::optional<base::Time> time;
  bool is_root;
};

bool mergedBefore(const sortableTurn& a, const sortableTurn& b) {
  if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
  if (a.time && *a.time != *b.time) return *a.time < *b.time;
  if (a.turn.Timestamp != b.turn.Timestamp) return a.turn.Timestamp < b.turn.Timestamp;
  if (a.is_root != b.is_root) return a.is_root;
  return a.turn.EventUID < b.turn.EventUID;
}

}  // namespace

std::string lookupRootTitle(std::string_view agent, std::string_view root_id,
                            const parser::AntigravityMetadata* antigravity, const parser::CodexMetadata* codex) {
  if (agent == model::kAgentCodex && codex != nullptr) {
    auto thread = codex->Threads.find(root_id);
    if (thread != codex->Threads.end()) {
      if (std::string name = trimmed(thread->second.Name); !name.empty()) return name;
    }
    if (auto named = codex->SessionIndexNames.find(root_id); named != codex->SessionIndexNames.end()) {
      if (std::string name = trimmed(named->second); !name.empty()) return name;
    }
    return thread != codex->Threads.end() ? trimmed(thread->second.Title) : "";
  }
  if (agent == model::kAgentAntigravity && antigravity != nullptr) {
    auto conversation = antigravity->Conversations.find(root_id);
    if (conversation != antigravity->Conversations.end()) return trimmed(conversation->second.Title);
  }
  return "";
}

sourceProgress computeSourceSyncedTurns(const state::Store* store, std::string_view agent,
                                        std::string_view raw_session_id, std::string_view transcript_path,
                                        int64_t file_size, int64_t turn_count) {
  if (store == nullptr || turn_count <= 0) return {};
  const std::string key = parser::StateKey(raw_session_id, transcript_path);
  if (key.empty()) return {};
  const state::SessionState record = store->Load(agent, key).value_or(state::SessionState{});
  if (record.SyncedTurns) return {std::min(turn_count, std::max<int64_t>(0, *record.SyncedTurns)), true};
  int64_t counted = record.TurnCount;
  if (counted <= 0) {
    const bool whole_file_read = record.TranscriptOffset > 0 && file_size > 0 && record.TranscriptOffset >= file_size;
    counted = whole_file_read ? turn_count : 0;
  }
  return {std::min(turn_count, counted), false};
}

scannedSession mergeSessionGroup(std::string_view agent, std::string_view root_id, std::string_view meta_title,
                                 std::vector<rawParsedSource> group, const state::Store* store,
                                 const policy::Policy& policy) {
  scannedSession merged;
  std::set<std::string, std::less<>> subagents;
  std::unordered_set<std::string_view> seen_uids;
  std::vector<sortableTurn> turns;
  std::string path;
  bool codex_total_taken = false;
  int64_t synced_sum = 0;
  bool any_explicit = false;

  for (rawParsedSource& source : group) {
    const bool own = source.RawSessionID == root_id;
    if (!source.RawSessionID.empty() && !own) subagents.insert(source.RawSessionID);
    if (source.LastCodexTotal && (own || !codex_total_taken)) {
      merged.LastCodexTotal = source.LastCodexTotal;
      codex_total_taken = true;
    }
    if (!source.TranscriptPath.empty() && (path.empty() || own)) {
      path = source.TranscriptPath;
      merged.FileSize = source.FileSize;
    }
    const int64_t count = static_cast<int64_t>(source.turnCount());
    const sourceProgress progress =
        computeSourceSyncedTurns(store, agent, source.RawSessionID, source.TranscriptPath, source.FileSize, count);
    synced_sum += progress.synced;
    any_explicit = any_explicit || progress.explicit_count;
    merged.Sources.push_back(sessionSource{source.RawSessionID, source.TranscriptPath, source.FileSize, count,
                                           progress.synced, source.LastCodexTotal});
    auto keep = [&](const sessionTurn& turn, const model::Event* event, std::optional<base::Time> time) {
      if (!turn.EventUID.empty() && !seen_uids.insert(turn.EventUID).second) return;
      turns.push_back(sortableTurn{turn, event, time, turn.SessionID == root_id});
    };
    for (size_t i = 0; i < source.Events.size(); ++i) {
      const model::Event* event = source.Events[i];
      keep(turnOf(*event), event, i < source.Times.size() ? source.Times[i] : parseEventTimestamp(*event));
    }
    for (size_t i = 0; i < source.Listed.size(); ++i) {
      const listedTurn& turn = *source.Listed[i];
      keep(turnOf(turn), nullptr, i < source.Times.size() ? source.Times[i] : parseEventTimestamp(turn));
    }
    if (source.Owner) merged.Owners.push_back(std::move(source.Owner));
  }

  std::stable_sort(turns.begin(), turns.end(), mergedBefore);
  std::vector<sessionTurn> ordered;
  ordered.reserve(turns.size());
  if (!turns.empty() && turns.front().event != nullptr) merged.Events.reserve(turns.size());
  for (const sortableTurn& turn : turns) {
    ordered.push_back(turn.turn);
    if (turn.event != nullptr) merged.Events.push_back(turn.event);
  }
  merged.Item = buildLocalSessionItem(agent, root_id, meta_title, ordered, path, synced_sum, any_explicit,
                                      static_cast<int64_t>(subagents.size()), policy);
  return merged;
}

}  // namespace tavoro::sync
