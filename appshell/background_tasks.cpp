/*
 * Runs each piece of work on a thread of its own and keeps the threads in a list, with one mutex
 * guarding that list and the closed flag.
 */
#include "appshell/background_tasks.h"

namespace tavoro::appshell {

bool BackgroundTasks::Run(std::function<void()> work) {
  std::list<Task> finished;
  std::lock_guard lock(mu_);
  if (closed_) return false;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // Taken before the splice, which moves the node into the other list.
    auto next = std::next(it);
    if (*it->done) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  for (Task& task : finished) task.thread.join();
  Task& task = tasks_.emplace_back();
  task.thread = std::thread([work = std::move(work), done = task.done] {
    work();
    *done = true;
  });
  return true;
}

void BackgroundTasks::JoinAll() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Joined outside the lock, so a task that calls Run meanwhile gets false instead of a
    // deadlock.
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) task.thread.join();
}

}  // namespace tavoro::appshell
