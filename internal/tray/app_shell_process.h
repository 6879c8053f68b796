// The app shell a controller starts for its console: its end ends the console (OnQuit), and the
// console's end interrupts it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "internal/base/context.h"
#include "internal/tray/tray.h"

namespace tavoro::tray {

class AppShellProcess {
 public:
  // Starts binary for the console at url with its token; false when it could not start.
  bool Start(const std::string& binary, const std::string& url, const std::string& token, const Callbacks& callbacks);
  // Whether a started shell still runs.
  bool Running();
  // Returns once the started shell has ended or ctx has ended, interrupting the shell in that case;
  // false at once when none was started.
  bool Supervise(const base::Context& ctx);

 private:
  class ExitSignal;
  std::mutex mu_;  // guards pid_ and exited_
  pid_t pid_ = 0;
  std::shared_ptr<ExitSignal> exited_;
};

}  // namespace tavoro::tray
