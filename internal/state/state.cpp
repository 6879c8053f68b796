#include "internal/state/state.h"

#include <algorithm>
#include <string>

#include "internal/base/crypto.h"
#include "internal/base/files.h"

namespace tavoro::state {

namespace json = base::json;

void SessionState::SetSyncedTurns(int64_t count) { SyncedTurns = count < 0 ? 0 : count; }

json::Value SessionStateToJSON(const SessionState& state) {
  json::ObjectWriter writer;
  writer.String("transcript_path", state.TranscriptPath, /*omit_empty=*/true)
      .Int64("transcript_offset", state.TranscriptOffset)
      .String("last_user_input", state.LastUserInput, /*omit_empty=*/true);
  if (state.LastCodexTotal) writer.Field("last_codex_total", model::TokenUsageToJSON(*state.LastCodexTotal));
  writer.Int64("last_prompt_unix_ms", state.LastPromptUnixMs, /*omit_zero=*/true)
      .Int64("turn_count", state.TurnCount, /*omit_zero=*/true);
  if (state.SyncedTurns) writer.Int64("synced_turns", *state.SyncedTurns);
  return std::move(writer).Build();
}

base::Status SessionStateFromJSON(const json::Value& value, SessionState& out) {
  json::ObjectReader reader(value, "session state");
  reader.String("transcript_path", out.TranscriptPath)
      .Int64("transcript_offset", out.TranscriptOffset)
      .String("last_user_input", out.LastUserInput)
      .Nested("last_codex_total",
              [&](const json::Value& v) {
                model::TokenUsage total;
                auto st = model::TokenUsageFromJSON(v, total);
                out.LastCodexTotal = total;
                return st;
              })
      .Int64("last_prompt_unix_ms", out.LastPromptUnixMs)
      .Int64("turn_count", out.TurnCount);
  if (reader.member("synced_turns") != nullptr) {
    int64_t synced = 0;
    reader.Int64("synced_turns", synced);
    out.SyncedTurns = synced;
  }
  return reader.status();
}

std::string Store::filePath(std::string_view agent, std::string_view key) const {
  std::string id;
  id.reserve(agent.size() + 1 + key.size());
  id.append(agent).append(":").append(key);
  return dir_ + "/" + base::Sha256Hex(id) + ".json";
}

Store Store::Deferred(std::string dir) {
  Store store(std::move(dir));
  store.held_ = std::make_shared<HeldRecords>();
  return store;
}

Store Store::Listed(std::string dir) {
  Store store(std::move(dir));
  auto entries = base::ListDir(store.dir_);
  if (!entries && !base::Is(entries.error(), base::ErrNotExist())) return store;
  auto listing = std::make_shared<Listing>();
  if (entries) {
    listing->names.reserve(entries->size());
    for (base::DirEntry& entry : *entries) listing->names.push_back(std::move(entry.name));
  }
  store.listing_ = std::move(listing);
  return store;
}

bool Store::surelyMissing(std::string_view path) const {
  if (!listing_ || listing_->saved.load(std::memory_order_acquire)) return false;
  const std::string_view name = path.substr(dir_.size() + 1);
  return !std::binary_search(listing_->names.begin(), listing_->names.end(), name, std::less<>());
}

base::Result<SessionState> Store::Load(std::string_view agent, std::string_view key) const {
  if (key.empty()) return SessionState{};
  std::string path = filePath(agent, key);
  if (surelyMissing(path)) return SessionState{};
  if (!held_) return loadFile(path);
  std::lock_guard lock(held_->mu);
  Held& held = held_->by_path[path];
  if (held.saved) return *held.saved;
  if (held.read) return *held.read;
  auto loaded = loadFile(path);
  if (loaded) held.read = *loaded;
  return loaded;
}

base::Result<SessionState> Store::loadFile(const std::string& path) const {
  auto data = base::ReadFile(path);
  if (!data) {
    if (base::Is(data.error(), base::ErrNotExist())) return SessionState{};
    return base::Fail(data.error());
  }
  if (data->empty()) return SessionState{};

  SessionState decoded;
  auto value = json::Parse(*data);
  if (value && SessionStateFromJSON(*value, decoded)) return decoded;
  // A damaged record counts as absent and the next Save replaces it; keep a copy of its bytes
  // rather than moving the file, which could carry off a record another process just wrote.
  (void)base::WriteFileAtomic(path + ".corrupt", *data);
  return SessionState{};
}

base::Status Store::Save(std::string_view agent, std::string_view key, const SessionState& state) const {
  if (key.empty()) return {};
  std::string path = filePath(agent, key);
  if (!held_) {
    base::Status st = saveFile(path, state);
    if (listing_) listing_->saved.store(true, std::memory_order_release);
    return st;
  }
  std::lock_guard lock(held_->mu);
  held_->by_path[path].saved = state;
  return {};
}

base::Status Store::saveFile(const std::string& path, const SessionState& state) const {
  if (auto st = base::MkdirAll(dir_, 0700); !st) return st;
  return base::WriteFileAtomic(path, json::Write(SessionStateToJSON(state)));
}

base::Status Store::Commit() const {
  if (!held_) return {};
  std::lock_guard lock(held_->mu);
  base::Status first;
  for (auto& [path, held] : held_->by_path) {
    if (!held.saved || held.saved == held.read) continue;
    base::Status st = saveFile(path, *held.saved);
    if (st) {
      held.read = std::move(held.saved);
      held.saved.reset();
    } else if (first) {
      first = std::move(st);
    }
  }
  return first;
}

}  // namespace tavoro::state
