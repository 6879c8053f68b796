// Program entry: builds the collaborators and runs the command line.
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/tavoro/app.h"
#include "internal/base/process.h"
#include "internal/base/text_io.h"
#include "internal/base/time.h"
#include "internal/capture/notify.h"
#include "internal/queue/spawn.h"

int main(int argc, char** argv) {
  tavoro::base::IgnoreSIGPIPE();
  const std::vector<std::string> args(argv + 1, argv + argc);
  tavoro::cli::appDeps deps;
  deps.spawnFlush = [](const std::string& executable) { return tavoro::queue::SpawnFlush(executable); };
  deps.launchFlush = [](const std::string& executable) { return tavoro::queue::LaunchFlush(executable); };
  deps.notifyConsent = tavoro::capture::NotifyHookConsent;
  deps.now = [] { return tavoro::base::Now(); };
  tavoro::base::FdInput in(STDIN_FILENO);
  // Standard output is buffered unless a person watches it; errors go out as they are written.
  tavoro::base::FdOutput out(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
  tavoro::base::FdOutput err(STDERR_FILENO, true);
  const int code = tavoro::cli::run(args, in, out, err, std::move(deps));
  out.Flush();
  if (tavoro::cli::commandName(args) == "gui") {
    // The console can leave background uploads behind that run on under their own deadline; ending
    // without static destructors keeps them from touching destroyed globals.
    _exit(code);
  }
  return code;
}
