// Threads that a long-running process keeps for its scans. Starting a thread maps its stack and
// ending it unmaps it, which stalls every other processor of the process (their address translations
// are flushed): a console that scans on each page load keeps one set of threads instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavoro::sync {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { Stop(); }

  // Calls work(i) once for every index below count, on the calling thread and on up to
  // parseWorkerCount(count) - 1 of the pool's threads, and returns when every call has returned.
  // The calling thread takes whatever no pool thread took, so nested calls (from inside work) and a
  // stopped pool still get everything done.
  void ForEachIndex(size_t count, const std::function<void(size_t)>& work);

  // Ends the threads once they finish the index in hand and joins them; later calls run on the
  // calling thread alone.
  void Stop();

  // Threads started since the pool was made: the pool starts them on first need and keeps them.
  size_t ThreadsStarted();

 private:
  void ensureThreads(size_t wanted);  // under mu_
  void serve();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  size_t started_ = 0;
};

}  // namespace tavoro::sync
