#include "appshell/owned_console.h"

#include <signal.h>

#include "internal/autostart/autostart.h"
#include "internal/base/process.h"

namespace tavoro::appshell {

bool OwnedConsole::Start(const std::string& program, const std::string& shell_executable) {
  auto state = std::make_shared<State>();
  std::vector<std::string> env;
  if (!shell_executable.empty()) env.push_back(std::string(autostart::kAppShellPathEnv) + "=" + shell_executable);
  auto pid = base::SpawnWatched({program, "gui", "--headless"}, env,
                                [state](const base::ProcessResult&) { state->running = false; });
  if (!pid) return false;
  state->pid = *pid;
  state_ = std::move(state);
  return true;
}

bool OwnedConsole::Running() const { return state_ && state_->running; }

void OwnedConsole::Terminate(ShellPlatform& platform) {
  std::shared_ptr<State> state = std::move(state_);
  state_.reset();
  if (!state || !state->running) return;
  ::kill(state->pid, SIGTERM);
  const auto deadline = platform.Now() + std::chrono::milliseconds(1500);
  while (state->running && platform.Now() < deadline) platform.Sleep(std::chrono::milliseconds(50));
  // Until the watcher has reaped it the pid still names our child.
  if (state->running) ::kill(state->pid, SIGKILL);
}

}  // namespace tavoro::appshell
