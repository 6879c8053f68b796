// Threads for the shell's background work (probes, console requests), each joined: finished ones
// when the next starts, the rest by JoinAll.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tavoro::appshell {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks() { JoinAll(); }
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // False once JoinAll has begun: the work is not run.
  bool Run(std::function<void()> work);
  // Refuses new work, then waits for every task.
  void JoinAll();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex mu_;
  bool closed_ = false;
  std::list<Task> tasks_;
};

}  // namespace tavoro::appshell
