// Program entry: builds the collaborators and runs the command line.
#include <unistd.h>

#include <cstdio>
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
  const int code = tavoro::cli::run(args, std::cin, std::cout, std::cerr, std::move(deps));
  if (tavoro::cli::commandName(args) == "gui") {
    // The console can leave background uploads behind that run on under their own deadline; ending
    // without static destructors keeps them from touching destroyed globals.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
