#include "internal/sync/ordered_parallel.h"

#include <algorithm>

namespace tavoro::sync {

size_t parseWorkerCount(size_t items) {
  const size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::min(items, std::max<size_t>(2, std::min<size_t>(processors, 6)));
}

}  // namespace tavoro::sync
