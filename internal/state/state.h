// Per-session parse state: where the last read of an agent's transcript stopped and the few facts
// the next read needs. One small JSON file per (agent, session) in the state directory; nothing is
// kept in memory, so any number of processes may share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/model/event.h"

namespace tavoro::state {

struct SessionState {
  std::string TranscriptPath;
  int64_t TranscriptOffset = 0;  // bytes
  std::string LastUserInput;
  std::optional<model::TokenUsage> LastCodexTotal;
  int64_t LastPromptUnixMs = 0;
  int64_t TurnCount = 0;
  // Absent means no upload count was ever recorded, which differs from a recorded 0.
  std::optional<int64_t> SyncedTurns;

  // Records an upload count; a negative count is stored as 0. The caller saves the record.
  void SetSyncedTurns(int64_t count);

  bool operator==(const SessionState&) const = default;
};

// Compact form, keys in field order, each written only when set (the offset always).
base::json::Value SessionStateToJSON(const SessionState& state);
base::Status SessionStateFromJSON(const base::json::Value& value, SessionState& out);

class Store {
 public:
  // Nothing is checked or created until the first Save.
  explicit Store(std::string dir) : dir_(std::move(dir)) {}

  // A store whose Saves stay in memory until Commit; Load sees them. One short-lived caller (a hook
  // call) thus writes each record at most once, and not at all when it ends as it was read. Copies
  // share the held records.
  static Store Deferred(std::string dir);
  // A store for a pass that reads many records at once (a history scan): the folder is listed here,
  // and a record missing from that listing reads as the zero record without opening its file. After
  // a Save through the store, or when the folder cannot be listed, every Load reads its file.
  static Store Listed(std::string dir);

  // A missing, empty or damaged record reads as the zero record without an error; a damaged one
  // is first copied aside to "<file>.corrupt" so its bytes survive the next Save. An empty key
  // reads nothing.
  base::Result<SessionState> Load(std::string_view agent, std::string_view key) const;
  // Replaces the record whole (unique temporary, rename); an empty key writes nothing.
  base::Status Save(std::string_view agent, std::string_view key, const SessionState& state) const;
  // Writes the held records that differ from what was read; the first failure is returned after
  // all were tried. Nothing for a store that is not deferred.
  base::Status Commit() const;

 private:
  struct Held {
    std::optional<SessionState> read;  // as Load found it; none when saved unread
    std::optional<SessionState> saved;
  };
  struct HeldRecords {
    std::mutex mu;
    std::map<std::string, Held> by_path;
  };
  struct Listing {
    std::vector<std::string> names;  // sorted by bytes
    std::atomic<bool> saved{false};
  };

  // "<dir>/<sha256 hex of agent:key>.json"; the key is hashed exactly as given.
  std::string filePath(std::string_view agent, std::string_view key) const;
  base::Result<SessionState> loadFile(const std::string& path) const;
  bool surelyMissing(std::string_view path) const;
  base::Status saveFile(const std::string& path, const SessionState& state) const;

  std::string dir_;
  std::shared_ptr<HeldRecords> held_;  // only in a deferred store
  std::shared_ptr<Listing> listing_;   // only in a listed store
};

inline Store NewStore(std::string dir) { return Store(std::move(dir)); }

}  // namespace tavoro::state
