// Launch of the detached uploader that a hook starts after it queued an event.
#pragma once

#include <string_view>

#include "internal/base/error.h"

namespace tavoro::queue {

// Starts "<executable> flush --once" in a new session with its standard streams on the null device
// and does not wait for it. An empty executable means the running program. The child inherits the
// environment, and with it CORVANE_HOME, so it uploads the queue of the same data home.
base::Status SpawnFlush(std::string_view executable);

// Like SpawnFlush, but returns once the uploader's process exists, without waiting for it to start
// the program: the error is only for what can be checked before (no such program). A hook starts
// its uploader so, inside the agent's turn.
base::Status LaunchFlush(std::string_view executable);

}  // namespace tavoro::queue
