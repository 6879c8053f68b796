#include "internal/parser/session_cursor.h"

#include <limits>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace tavoro::parser {

std::string StateKey(std::string_view session_id, std::string_view transcript_path) {
  std::string_view id = base::TrimSpace(session_id);
  if (!id.empty()) return std::string(id);
  return std::string(base::TrimSpace(transcript_path));
}

state::SessionState loadState(const state::Store* store, std::string_view agent, std::string_view key) {
  if (store == nullptr || key.empty()) return {};
  auto loaded = store->Load(agent, key);
  if (!loaded) return {};
  return std::move(*loaded);
}

void saveState(const state::Store* store, std::string_view agent, std::string_view key,
               const state::SessionState& record) {
  if (store == nullptr || key.empty()) return;
  (void)store->Save(agent, key, record);
}

SessionCursor::SessionCursor(const state::Store* store, std::string_view agent, std::string_view session_id,
                             std::string_view transcript_path)
    : store_(store), agent_(agent), key_(StateKey(session_id, transcript_path)) {
  record_ = loadState(store_, agent_, key_);
  if (!record_.TranscriptPath.empty() && !transcript_path.empty() && record_.TranscriptPath != transcript_path) {
    record_.TranscriptOffset = 0;
  }
  if (!transcript_path.empty()) record_.TranscriptPath = std::string(transcript_path);
}

void SessionCursor::recordPrompt(base::Time now) {
  record_.LastPromptUnixMs = base::UnixMilli(now);
  // A damaged record must not overflow the counter.
  if (record_.TurnCount < std::numeric_limits<int64_t>::max()) record_.TurnCount += 1;
}

int64_t SessionCursor::duration(int64_t payload_ms, base::Time now) const {
  if (payload_ms > 0 || record_.LastPromptUnixMs <= 0) return payload_ms;
  int64_t elapsed = base::UnixMilli(now) - record_.LastPromptUnixMs;
  return elapsed > 0 ? elapsed : 0;
}

std::string SessionCursor::turnID(std::string_view payload_turn_id) const {
  if (!payload_turn_id.empty()) return std::string(payload_turn_id);
  if (record_.TurnCount > 0) return fmt::format("turn-{}", record_.TurnCount);
  return "";
}

void SessionCursor::save() const { saveState(store_, agent_, key_, record_); }

}  // namespace tavoro::parser
