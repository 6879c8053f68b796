#include "internal/queue/lock.h"

#include "internal/base/path.h"
#include "internal/queue/queue.h"

namespace tavoro::queue {

base::Result<std::optional<base::FileLock>> TryLockFile(const std::string& lock_path) {
  if (auto st = base::MkdirAll(base::Dir(lock_path), 0700); !st) return base::Fail(st.error());
  return base::FileLock::TryLock(lock_path);
}

base::Result<std::optional<base::FileLock>> Queue::TryLock() const { return TryLockFile(lock_path_); }

}  // namespace tavoro::queue
