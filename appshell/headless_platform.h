// The shell without a desktop, for process tests against the real console: each platform call is one
// JSON line on stdout, and stdin lines stand in for the user and the system (see headless_commands.h).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>

#include "appshell/recording_platform.h"

namespace tavoro::appshell {

class HeadlessPlatform : public RecordingPlatform {
 public:
  HeadlessPlatform(AppInfo info, std::ostream& out) : RecordingPlatform(std::move(info)), out_(out) {}

  void PostToMain(std::function<void()> task) override;
  std::chrono::steady_clock::time_point Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
  void Terminate() override;
  int StartRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fire) override;
  void CancelTimer(int id) override;
  // A page loads at once: its load is reported right after the call.
  void LoadURL(Window window, const std::string& url) override;

  // Runs posted tasks on this thread until Terminate; then OnTerminate has run.
  void Run(ShellEvents& events);
  // One line of output that is not a platform call ({"event": ...}): replies to commands.
  void Emit(base::json::Value line);

 protected:
  void record(base::json::Value call) override;

 private:
  std::ostream& out_;
  std::mutex out_mu_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  struct Timer {
    std::chrono::steady_clock::time_point next;
    std::chrono::milliseconds interval;
    std::function<void()> fire;
  };
  std::map<int, Timer> timers_;
  int next_timer_ = 1;
  bool terminating_ = false;
  ShellEvents* events_ = nullptr;
};

}  // namespace tavoro::appshell
