#include "internal/queue/spawn.h"

#include <string>
#include <vector>

#include "internal/base/process.h"

namespace tavoro::queue {

namespace {

using Starter = base::Result<pid_t> (*)(const std::vector<std::string>&, const std::vector<std::string>&, bool);

base::Status startFlush(std::string_view executable, Starter start) {
  std::string path(executable);
  if (path.empty()) {
    auto self = base::ExecutablePath();
    if (!self) return base::Fail(self.error());
    path = std::move(*self);
  }
  auto pid = start({path, "flush", "--once"}, /*env_set=*/{}, /*new_session=*/true);
  if (!pid) return base::Fail(pid.error());
  return {};
}

}  // namespace

base::Status SpawnFlush(std::string_view executable) { return startFlush(executable, base::SpawnDetached); }

base::Status LaunchFlush(std::string_view executable) { return startFlush(executable, base::LaunchDetached); }

}  // namespace tavoro::queue
