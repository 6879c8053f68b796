// The app shell a controller starts for its console: its end ends the console (OnQuit), and the
// console's end interrupts it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/context.h"
#include "internal/base/process.h"
#include "internal/tray/tray.h"

namespace tavoro::tray {

// A shell that fails this soon after its start did not start (no desktop to show it, say). Generous:
// a loaded machine may take many seconds to load the desktop's libraries, and a shell that fails
// later is better followed by the browser than by the console's end as well.
inline constexpr std::chrono::seconds kAppShellStartGrace{30};

class AppShellProcess {
 public:
  // Says why the shell did not start ("exit status 1: cannot open display: :99").
  using StartFailure = std::function<void(const std::string& reason)>;

  // Starts binary for the console at url with its token; false when it could not start. When the
  // shell ends, OnQuit runs, unless on_start_failure is set and the shell failed (a non-zero exit or a
  // crash, not an interrupt or termination) within kAppShellStartGrace: then that runs instead.
  bool Start(const std::string& binary, const std::string& url, const std::string& token, const Callbacks& callbacks,
             StartFailure on_start_failure = {});
  // Whether a started shell still runs.
  bool Running();
  // Returns once the started shell has ended or ctx has ended, interrupting the shell in that case;
  // false at once when none was started.
  bool Supervise(const base::Context& ctx);
  // The started shell ended as a start failure (and OnQuit did not run).
  bool FailedToStart();

 private:
  class ExitSignal;
  std::mutex mu_;  // guards pid_ and exited_
  pid_t pid_ = 0;
  std::shared_ptr<ExitSignal> exited_;
};

// A failing exit status or a crash; a shell that was asked to end (an interrupt at the terminal, the
// console's own at its end, a termination or kill) did not fail.
bool appShellFailed(const base::ProcessResult& ended);

// "exit status 1: <the last line the shell wrote on standard error>", or "signal 11".
std::string describeAppShellEnd(const base::ProcessResult& ended);

}  // namespace tavoro::tray
