#include "internal/queue/spawn.h"

#include <string>
#include <vector>

#include "internal/base/process.h"

namespace tavoro::queue {

base::Status SpawnFlush(std::string_view executable) {
  std::string path(executable);
  if (path.empty()) {
    auto self = base::ExecutablePath();
    if (!self) return base::Fail(self.error());
    path = std::move(*self);
  }
  auto pid = base::SpawnDetached({path, "flush", "--once"}, /*env_set=*/{}, /*new_session=*/true);
  if (!pid) return base::Fail(pid.error());
  return {};
}

}  // namespace tavoro::queue
