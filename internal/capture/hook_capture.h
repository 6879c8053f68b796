// `tavoro hook`: what every agent runs on each hook call. Payload in, one event out (queued, held
// for consent or dropped), and exactly one reply line back to the agent, always with exit code 0.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/text_io.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/state/state.h"

namespace tavoro::capture {

// The most of standard input a hook reads; the rest stays unread.
inline constexpr size_t kMaxHookPayload = size_t{16} << 20;

// Starts the detached uploader; an empty path means the running executable.
using SpawnFlushFunc = std::function<base::Status(const std::string& executable)>;
// Asks the user about a held session.
using NotifyConsentFunc = std::function<base::Status(const std::string& home, const std::string& session_key,
                                                     const std::string& title, const std::string& project_path)>;
using ClockFunc = std::function<base::Time()>;

// `home` and `user_home` empty: the defaults. `spawn_flush` may be empty (nothing is started);
// an empty `notify_consent` means NotifyHookConsent; an empty `now` the current time. The uploader
// is not started while another process holds the flush lock: that one lists the queue again before
// it ends. `settings_file` is the data home's settings file as already read (none: it is read here).
int ExecuteHookCommand(const std::vector<std::string>& args, base::Input& in, base::Output& out, base::Output& err,
                       const std::string& home, const std::string& user_home, const SpawnFlushFunc& spawn_flush,
                       const NotifyConsentFunc& notify_consent, const ClockFunc& now,
                       const config::LoadResult* settings_file = nullptr);

// After the hook's decision: a queued event makes the record's synced turns its turn count (at least
// 1); otherwise a record without a synced-turn count gets 0 and one with a count keeps it.
void recordHookSyncedTurns(const state::Store* store, std::string_view agent, std::string_view state_key,
                           bool queued);

}  // namespace tavoro::capture
