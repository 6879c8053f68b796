/*
 * Starts the app shell and turns its end into either a failure report or a quit. Start shares one
 * ExitSignal with the watcher's callback, which raises it and then calls on_failure or the quit
 * callback. Supervise, Running and Failed read that same signal, so they have something to report
 * only after a successful Start.
 */
#include "internal/tray/app_shell_process.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>

#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::tray {

namespace {

// Enough of the shell's errors for the line that says why it failed.
constexpr size_t kKeptShellErrors = 4096;

}  // namespace

// Raised once, when the app shell has ended.
class AppShellProcess::ExitSignal {
 public:
  // The verdict is stored under the same lock as raised_, so whoever WaitFor releases already
  // reads the right Failed.
  void Raise(bool failed) {
    std::lock_guard lock(mu_);
    raised_ = true;
    failed_ = failed;
    cv_.notify_all();
  }
  bool Raised() {
    std::lock_guard lock(mu_);
    return raised_;
  }
  bool Failed() {
    std::lock_guard lock(mu_);
    return failed_;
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
  bool failed_ = false;
};

// exit_code counts only when term_signal is 0: exit status 1 is a failure, SIGTERM is not, SIGSEGV
// is.
bool appShellFailed(const base::ProcessResult& ended) {
  if (ended.term_signal == 0) return ended.exit_code != 0;
  return ended.term_signal != SIGINT && ended.term_signal != SIGTERM && ended.term_signal != SIGHUP;
}

std::string describeAppShellEnd(const base::ProcessResult& ended) {
  std::string reason = ended.term_signal != 0 ? "signal " + std::to_string(ended.term_signal)
                                              : "exit status " + std::to_string(ended.exit_code);
  std::string_view last;
  // Blank lines never replace last, so an exit status of 1 with the output "a\nb\n\n" gives "exit
  // status 1: b".
  for (std::string_view line : base::Split(ended.err, "\n")) {
    if (!base::TrimSpace(line).empty()) last = base::TrimSpace(line);
  }
  if (!last.empty()) reason += ": " + std::string(last);
  return reason;
}

bool AppShellProcess::Start(const std::string& binary, const std::string& url, const std::string& token,
                            const Callbacks& callbacks, Failure on_failure) {
  // Made before the spawn and owned jointly with the callback, which may run before Start has
  // stored pid_ or after this object is gone.
  auto exited = std::make_shared<ExitSignal>();
  auto pid = base::SpawnWatched(
      appShellArgv(binary, url), appShellEnv(token),
      [exited, callbacks, on_failure](const base::ProcessResult& ended) {
        if (on_failure && appShellFailed(ended)) {
          // Raised before the handler runs, so Supervise need not wait for on_failure to return.
          exited->Raise(true);
          on_failure(describeAppShellEnd(ended));
          return;
        }
        // Without on_failure even a crash lands here, and Failed stays false for it.
        exited->Raise(false);
        invokeQuit(callbacks);
      },
      on_failure ? kKeptShellErrors : 0);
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

bool AppShellProcess::Failed() {
  std::lock_guard lock(mu_);
  return exited_ && exited_->Failed();
}

bool AppShellProcess::Supervise(const base::Context& ctx) {
  std::shared_ptr<ExitSignal> exited;
  pid_t pid = 0;
  {
    // Copied out so that the long wait below does not hold mu_ against Running and Failed.
    std::lock_guard lock(mu_);
    exited = exited_;
    pid = pid_;
  }
  if (!exited) return false;
  for (;;) {
    // The 50 ms step bounds how late the end of ctx is noticed. True is returned for either
    // ending; callers tell a failure apart with Failed.
    if (exited->WaitFor(std::chrono::milliseconds(50))) return true;
    if (ctx.Done()) {
      // Until the watcher has reaped it the pid still names the shell.
      if (!exited->Raised()) ::kill(pid, SIGINT);
      return true;
    }
  }
}

}  // namespace tavoro::tray
