// The tests' ShellPlatform: keeps every call, runs main-thread tasks when the test says so, and keeps
// a virtual clock that Sleep advances at once, so waits of seconds take no time.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "appshell/recording_platform.h"

namespace tavoro::appshell {

class FakePlatform : public RecordingPlatform {
 public:
  explicit FakePlatform(AppInfo info) : RecordingPlatform(std::move(info)) {}

  void PostToMain(std::function<void()> task) override;
  std::chrono::steady_clock::time_point Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
  void Terminate() override;
  int StartRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fire) override;
  void CancelTimer(int id) override;

  void SetEvents(ShellEvents* events) { events_ = events; }
  // Runs the tasks posted so far (and those they post); the number run.
  int RunPending();
  // Fires every running timer once; the number fired.
  int FireTimers();
  // Every call so far, in order.
  std::vector<base::json::Value> Calls();
  // The calls named `name`.
  std::vector<base::json::Value> Calls(std::string_view name);
  std::chrono::milliseconds Slept() const { return std::chrono::milliseconds(slept_ms_.load()); }
  bool terminated() const { return terminated_; }

 protected:
  void record(base::json::Value call) override;

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  std::vector<base::json::Value> calls_;
  std::map<int, std::function<void()>> timers_;
  int next_timer_ = 1;
  std::atomic<int64_t> slept_ms_{0};
  ShellEvents* events_ = nullptr;
  bool terminated_ = false;
};

}  // namespace tavoro::appshell
