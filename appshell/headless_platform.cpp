/*
 * Runs the shell's main loop on the thread that calls Run, fed by a task queue and repeating
 * timers. mu_ guards the queue, the timers and the stop flag, while a second mutex keeps output
 * lines whole. Tasks and event handlers run without mu_ held, so they may post, start or cancel
 * timers, or terminate.
 */
#include "appshell/headless_platform.h"

#include <thread>

namespace tavoro::appshell {

void HeadlessPlatform::PostToMain(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

std::chrono::steady_clock::time_point HeadlessPlatform::Now() { return std::chrono::steady_clock::now(); }

void HeadlessPlatform::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void HeadlessPlatform::Terminate() {
  call("Terminate", base::json::ObjectWriter());
  // Runs before the flag is set and before the lock is taken, as the handler may itself call
  // methods that lock mu_. Once the current task returns, Run leaves and drops the tasks still
  // queued.
  if (events_ != nullptr) events_->OnTerminate();
  std::lock_guard lock(mu_);
  terminating_ = true;
}

int HeadlessPlatform::StartRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fire) {
  int id;
  {
    std::lock_guard lock(mu_);
    id = next_timer_++;
    timers_[id] = {Now() + interval, interval, std::move(fire)};
  }
  call("StartRepeatingTimer", base::json::ObjectWriter().Int64("id", id).Int64("interval_ms", interval.count()));
  return id;
}

void HeadlessPlatform::CancelTimer(int id) {
  {
    std::lock_guard lock(mu_);
    timers_.erase(id);
  }
  call("CancelTimer", base::json::ObjectWriter().Int64("id", id));
}

void HeadlessPlatform::LoadURL(Window window, const std::string& url) {
  RecordingPlatform::LoadURL(window, url);
  // Posted, not called directly, so the handler does not run inside the caller's LoadURL.
  PostToMain([this, window] {
    if (events_ != nullptr) events_->OnPageLoaded(window);
  });
}

void HeadlessPlatform::Run(ShellEvents& events) {
  events_ = &events;
  events.OnLaunched();
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      while (!terminating_ && tasks_.empty()) {
        // The earliest timer that is due runs as a task of its own.
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
          if (due == timers_.end() || it->second.next < due->second.next) due = it;
        }
        if (due == timers_.end()) {
          wake_.wait(lock);
        } else if (due->second.next <= Now()) {
          // Counts from now, not from the missed time, so late ticks are not made up: a 100 ms
          // timer due at 100 but reached at 350 fires once and is next due at 450.
          due->second.next = Now() + due->second.interval;
          // Queues a copy, so a callback that cancels its own timer does not destroy the function
          // being run.
          tasks_.push_back(due->second.fire);
        } else {
          wake_.wait_until(lock, due->second.next);
        }
      }
      if (terminating_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  events_ = nullptr;
}

void HeadlessPlatform::Emit(base::json::Value line) {
  std::lock_guard lock(out_mu_);
  out_ << base::json::Write(line) << '\n' << std::flush;
}

void HeadlessPlatform::record(base::json::Value call) { Emit(std::move(call)); }

}  // namespace tavoro::appshell
