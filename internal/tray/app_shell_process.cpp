#include "internal/tray/app_shell_process.h"

#include <signal.h>

#include <condition_variable>

#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::tray {

namespace {

// Enough of the shell's errors for the line that says why it did not start.
constexpr size_t kKeptShellErrors = 4096;

}  // namespace

// Raised once, when the app shell has ended.
class AppShellProcess::ExitSignal {
 public:
  void Raise(bool start_failure) {
    std::lock_guard lock(mu_);
    raised_ = true;
    start_failure_ = start_failure;
    cv_.notify_all();
  }
  bool Raised() {
    std::lock_guard lock(mu_);
    return raised_;
  }
  bool StartFailure() {
    std::lock_guard lock(mu_);
    return start_failure_;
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
  bool start_failure_ = false;
};

bool appShellFailed(const base::ProcessResult& ended) {
  if (ended.term_signal == 0) return ended.exit_code != 0;
  return ended.term_signal != SIGINT && ended.term_signal != SIGTERM && ended.term_signal != SIGHUP &&
         ended.term_signal != SIGKILL;
}

std::string describeAppShellEnd(const base::ProcessResult& ended) {
  std::string reason = ended.term_signal != 0 ? "signal " + std::to_string(ended.term_signal)
                                              : "exit status " + std::to_string(ended.exit_code);
  std::string_view last;
  for (std::string_view line : base::Split(ended.err, "\n")) {
    if (!base::TrimSpace(line).empty()) last = base::TrimSpace(line);
  }
  if (!last.empty()) reason += ": " + std::string(last);
  return reason;
}

bool AppShellProcess::Start(const std::string& binary, const std::string& url, const std::string& token,
                            const Callbacks& callbacks, StartFailure on_start_failure) {
  auto exited = std::make_shared<ExitSignal>();
  const auto started = std::chrono::steady_clock::now();
  auto pid = base::SpawnWatched(
      appShellArgv(binary, url), appShellEnv(token),
      [exited, callbacks, started, on_start_failure](const base::ProcessResult& ended) {
        if (on_start_failure && appShellFailed(ended) &&
            std::chrono::steady_clock::now() - started < kAppShellStartGrace) {
          exited->Raise(true);
          on_start_failure(describeAppShellEnd(ended));
          return;
        }
        exited->Raise(false);
        invokeQuit(callbacks);
      },
      on_start_failure ? kKeptShellErrors : 0);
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

bool AppShellProcess::FailedToStart() {
  std::lock_guard lock(mu_);
  return exited_ && exited_->StartFailure();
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
