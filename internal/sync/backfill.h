// The command line's back-fill: every turn of the agents' sessions of the last days read from their
// transcripts (and Codex's databases), queued as back-fill events and recorded in each session's
// parse state, so the live hooks continue where the back-fill stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/model/event.h"
#include "internal/state/state.h"
#include "internal/sync/summary.h"

namespace tavoro::sync {

inline constexpr int64_t kDefaultSyncDays = 30;

struct BackfillOptions {
  std::string HomeDir;   // the data home; "" means the default one
  std::string UserHome;  // where the agents' folders are; blank means the operating system's home
  config::Config Config;
  int64_t Days = 0;                  // below 1 means kDefaultSyncDays
  std::vector<std::string> Targets;  // agent identifiers; empty means all five
  bool DryRun = false;               // read and count only
  std::function<base::Time()> Now;   // empty: the system clock
};

// Prints nothing. Fails only when the user home cannot be found or, outside a dry run, policy.json
// cannot be read ("load policy failed: <cause>") or the queue or the state directory cannot be
// resolved; unreadable files and failed writes are passed over and the counts show what succeeded. A
// session with an event that could not be queued keeps its parse state, so the next run sends it again.
base::Result<Summary> Run(const BackfillOptions& options);

// Records that a session was synced: offset raised to the transcript size, turn count raised to the
// given count, synced turns set to the turn count, path and last Codex total stored. Without a store
// or a key nothing is done.
base::Status advanceSessionState(const state::Store* store, std::string_view agent, std::string_view session_id,
                                 std::string_view transcript_path, int64_t transcript_size, int64_t turn_count,
                                 const std::optional<model::TokenUsage>& last_codex_total);

}  // namespace tavoro::sync
