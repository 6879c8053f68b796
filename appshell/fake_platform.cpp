/*
 * Stands in for a desktop in tests: posted tasks and timers wait in containers until RunPending or
 * FireTimers runs them. A mutex guards tasks, timers and recorded calls, and callbacks run outside
 * it so that they can use the platform again.
 */
#include "appshell/fake_platform.h"

namespace tavoro::appshell {

void FakePlatform::PostToMain(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
}

std::chrono::steady_clock::time_point FakePlatform::Now() {
  // The clock starts at the epoch and moves by Sleep alone: after sleeps of 200 and 300 ms it
  // reads 500 ms.
  return std::chrono::steady_clock::time_point() + std::chrono::milliseconds(slept_ms_.load());
}

void FakePlatform::Sleep(std::chrono::milliseconds duration) { slept_ms_ += duration.count(); }

void FakePlatform::Terminate() {
  call("Terminate", base::json::ObjectWriter());
  terminated_ = true;
  if (events_ != nullptr) events_->OnTerminate();
}

int FakePlatform::StartRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fire) {
  int id;
  {
    std::lock_guard lock(mu_);
    id = next_timer_++;
    timers_[id] = std::move(fire);
  }
  call("StartRepeatingTimer", base::json::ObjectWriter().Int64("id", id).Int64("interval_ms", interval.count()));
  return id;
}

void FakePlatform::CancelTimer(int id) {
  {
    std::lock_guard lock(mu_);
    timers_.erase(id);
  }
  call("CancelTimer", base::json::ObjectWriter().Int64("id", id));
}

// Intervals are ignored. The callbacks are copied first, so one may start or cancel timers, but a
// timer cancelled during the round still fires in it.
int FakePlatform::FireTimers() {
  std::vector<std::function<void()>> fire;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, f] : timers_) fire.push_back(f);
  }
  for (auto& f : fire) f();
  return static_cast<int>(fire.size());
}

int FakePlatform::RunPending() {
  int ran = 0;
  // The queue is looked at again after each task, so a task that keeps posting itself would keep
  // this loop going.
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

std::vector<base::json::Value> FakePlatform::Calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<base::json::Value> FakePlatform::Calls(std::string_view name) {
  std::vector<base::json::Value> found;
  // Calls() returns a copy, so moving elements out leaves the record intact.
  for (base::json::Value& call : Calls()) {
    if (const std::string* n = call.GetString("call"); n != nullptr && *n == name) found.push_back(std::move(call));
  }
  return found;
}

// Takes mu_, which is not recursive, so it must not be reached with the lock held.
void FakePlatform::record(base::json::Value call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

}  // namespace tavoro::appshell
