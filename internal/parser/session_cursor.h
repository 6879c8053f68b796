// How far a session's transcript has been read, and the prompt time and turn count that the next
// hook call of the session needs; shared by the hook parsers through the state store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/time.h"
#include "internal/state/state.h"

namespace tavoro::parser {

// The trimmed session id, else the trimmed transcript path (possibly "").
std::string StateKey(std::string_view session_id, std::string_view transcript_path);

// The saved record; the zero record without a store, with an empty key or on a load error.
state::SessionState loadState(const state::Store* store, std::string_view agent, std::string_view key);

// Saves when there is a store and a key; a failure is ignored (the next call re-reads from the older
// offset).
void saveState(const state::Store* store, std::string_view agent, std::string_view key,
               const state::SessionState& record);

// One hook call's view of a session record.
class SessionCursor {
 public:
  // Loads the record; a transcript path that differs from the saved one restarts at offset 0.
  SessionCursor(const state::Store* store, std::string_view agent, std::string_view session_id,
                std::string_view transcript_path);

  const std::string& key() const { return key_; }
  int64_t offset() const { return record_.TranscriptOffset; }
  void setOffset(int64_t offset) { record_.TranscriptOffset = offset; }

  // A prompt was submitted: remember when and count the turn.
  void recordPrompt(base::Time now);
  // The payload's duration when above 0, else the time since the last prompt (0 when unknown).
  int64_t duration(int64_t payload_ms, base::Time now) const;
  // The payload's turn id, else "turn-<n>" from the turn count (else "").
  std::string turnID(std::string_view payload_turn_id) const;

  void save() const;

 private:
  const state::Store* store_;
  std::string agent_;
  std::string key_;
  state::SessionState record_;
};

}  // namespace tavoro::parser
