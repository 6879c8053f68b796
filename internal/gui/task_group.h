// Counts running background tasks so shutdown can wait for them within its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavoro::gui {

class TaskGroup {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) cv_.notify_all();
  }
  // True when every task ended before the deadline.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

}  // namespace tavoro::gui
