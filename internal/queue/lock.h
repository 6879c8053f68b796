// The flush lock: an exclusive whole-file lock on flush.lock in the data home that lets one process
// at a time upload. It is held through a close-on-exec descriptor, so a process the holder starts
// never keeps it after the holder ends.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/files.h"

namespace tavoro::queue {

// Creates the lock file's directory (0700) and the file (0600) when missing, then asks for the lock
// without waiting. nullopt: another process holds it, which is the ordinary "busy" answer.
base::Result<std::optional<base::FileLock>> TryLockFile(const std::string& lock_path);

}  // namespace tavoro::queue
