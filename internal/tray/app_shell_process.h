// The app shell a controller starts for its console: its end ends the console (OnQuit), and the
// console's end interrupts it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/context.h"
#include "internal/base/process.h"
#include "internal/tray/tray.h"

namespace tavoro::tray {

class AppShellProcess {
 public:
  // Says why the shell went ("exit status 1: cannot open display: :99", "signal 11").
  using Failure = std::function<void(const std::string& reason)>;

  // Starts binary for the console at url with its token; false when it could not start. When the
  // shell ends, OnQuit runs, unless on_failure is set and the shell failed (see appShellFailed), at
  // its start or later: a crash is never the user's Quit, so that runs instead.
  bool Start(const std::string& binary, const std::string& url, const std::string& token, const Callbacks& callbacks,
             Failure on_failure = {});
  // Whether a started shell still runs.
  bool Running();
  // Returns once the started shell has ended or ctx has ended, interrupting the shell in that case;
  // false at once when none was started.
  bool Supervise(const base::Context& ctx);
  // The started shell failed (and OnQuit did not run).
  bool Failed();

 private:
  class ExitSignal;
  std::mutex mu_;  // guards pid_ and exited_
  pid_t pid_ = 0;
  std::shared_ptr<ExitSignal> exited_;
};

// A failing exit status or a crash (any signal but an interrupt, a termination or a hang-up); a shell
// that was asked to end (at the terminal, by the console at its end, by the session's end) did not fail.
bool appShellFailed(const base::ProcessResult& ended);

// "exit status 1: <the last line the shell wrote on standard error>", or "signal 11".
std::string describeAppShellEnd(const base::ProcessResult& ended);

}  // namespace tavoro::tray
