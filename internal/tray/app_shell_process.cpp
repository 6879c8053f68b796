#include "internal/tray/app_shell_process.h"

#include <signal.h>

#include <condition_variable>

#include "internal/base/process.h"

namespace tavoro::tray {

// Raised once, when the app shell has ended.
class AppShellProcess::ExitSignal {
 public:
  void Raise() {
    std::lock_guard lock(mu_);
    raised_ = true;
    cv_.notify_all();
  }
  bool Raised() {
    std::lock_guard lock(mu_);
    return raised_;
  }
  // True when raised within the wait.
  bool WaitFor(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [this] { return raised_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

bool AppShellProcess::Start(const std::string& binary, const std::string& url, const std::string& token,
                            const Callbacks& callbacks) {
  auto exited = std::make_shared<ExitSignal>();
  auto pid = base::SpawnWatched(appShellArgv(binary, url), appShellEnv(token), [exited, callbacks] {
    exited->Raise();
    invokeQuit(callbacks);
  });
  if (!pid) return false;
  std::lock_guard lock(mu_);
  pid_ = *pid;
  exited_ = exited;
  return true;
}

bool AppShellProcess::Running() {
  std::lock_guard lock(mu_);
  return exited_ && !exited_->Raised();
}

bool AppShellProcess::Supervise(const base::Context& ctx) {
  std::shared_ptr<ExitSignal> exited;
  pid_t pid = 0;
  {
    std::lock_guard lock(mu_);
    exited = exited_;
    pid = pid_;
  }
  if (!exited) return false;
  for (;;) {
    if (exited->WaitFor(std::chrono::milliseconds(50))) return true;
    if (ctx.Done()) {
      // Until the watcher has reaped it the pid still names the shell.
      if (!exited->Raised()) ::kill(pid, SIGINT);
      return true;
    }
  }
}

}  // namespace tavoro::tray
