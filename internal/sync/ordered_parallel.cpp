#include "internal/sync/ordered_parallel.h"

#include <sched.h>

#include <algorithm>

namespace tavoro::sync {

namespace {

// The processors this thread may run on: a process limited by taskset or a container's CPU set gets
// no more workers than it can run.
size_t usableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<size_t>(count);
  }
#endif
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

size_t parseWorkerCount(size_t items) { return std::min(items, usableProcessors()); }

}  // namespace tavoro::sync
