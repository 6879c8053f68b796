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
  if (events_ != nullptr) events_->OnTerminate();
  std::lock_guard lock(mu_);
  terminating_ = true;
}

void HeadlessPlatform::Run(ShellEvents& events) {
  events_ = &events;
  events.OnLaunched();
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return terminating_ || !tasks_.empty(); });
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
