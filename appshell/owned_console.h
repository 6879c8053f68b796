// The console process this shell started, the only one it ever signals.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "appshell/shell_platform.h"

namespace tavoro::appshell {

class OwnedConsole {
 public:
  OwnedConsole() = default;
  // Starts program with exactly "gui" "--headless", output to the null device, our environment with
  // the shell's own executable (when known) named in it, so that the console registers the shell to
  // start at login. An earlier process is forgotten without being stopped. False when it cannot be
  // started.
  bool Start(const std::string& program, const std::string& shell_executable);
  bool Running() const;
  bool Started() const { return state_ != nullptr; }
  // SIGTERM, then SIGKILL when it still runs after 1.5 s (checked every 50 ms on platform's clock);
  // forgets the process in every case.
  void Terminate(ShellPlatform& platform);

 private:
  struct State {
    pid_t pid = 0;
    std::atomic<bool> running{true};
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavoro::appshell
