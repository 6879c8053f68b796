// Program entry: builds the collaborators and runs the command line.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/tavoro/app.h"
#include "internal/base/process.h"
#include "internal/base/time.h"
#include "internal/gui/notify.h"
#include "internal/queue/spawn.h"

int main(int argc, char** argv) {
  tavoro::base::IgnoreSIGPIPE();
  const std::vector<std::string> args(argv + 1, argv + argc);
  tavoro::cli::appDeps deps;
  deps.spawnFlush = [](const std::string& executable) { return tavoro::queue::SpawnFlush(executable); };
  deps.notifyConsent = tavoro::gui::NotifyHookConsent;
  deps.now = [] { return tavoro::base::Now(); };
  return tavoro::cli::run(args, std::cin, std::cout, std::cerr, std::move(deps));
}
