// `tavoro flush`: one pass of the batch upload over the queue of the data home.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/text_io.h"

namespace tavoro::capture {

inline constexpr std::chrono::seconds kFlushCommandTimeout{30};

// `home` empty: the default data home. Exit code 0 also when another upload holds the flush lock, and
// when the time limit ends an upload that was moving: `spawn_flush` (the running executable for an
// empty path) then starts a detached `flush --once` for the rest. On a terminal a pass that takes
// over a second shows a progress line on `err`.
int ExecuteFlushCommand(const std::vector<std::string>& args, base::Output& out, base::Output& err,
                        const std::string& home,
                        const std::function<base::Status(const std::string& executable)>& spawn_flush,
                        std::chrono::milliseconds limit = kFlushCommandTimeout);

}  // namespace tavoro::capture
