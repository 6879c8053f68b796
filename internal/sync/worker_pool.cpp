#include "internal/sync/worker_pool.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "internal/sync/ordered_parallel.h"

namespace tavoro::sync {

namespace {

// One ForEachIndex call. A helper job that a pool thread picks up after the caller has closed the
// batch does nothing: the caller waits only for helpers that joined in.
struct batch {
  batch(size_t count, const std::function<void(size_t)>& work) : count(count), work(work) {}

  const size_t count;
  const std::function<void(size_t)>& work;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  int helping = 0;
  bool closed = false;

  template <class KeepGoing>
  void take(const KeepGoing& keep_going) {
    while (keep_going()) {
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      work(i);
    }
  }
};

void help(batch& b, const std::atomic<bool>& stopping) {
  {
    std::lock_guard lock(b.mu);
    if (b.closed) return;
    ++b.helping;
  }
  b.take([&] { return !stopping.load(std::memory_order_relaxed); });
  {
    std::lock_guard lock(b.mu);
    --b.helping;
  }
  b.cv.notify_all();
}

}  // namespace

void WorkerPool::ForEachIndex(size_t count, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  auto shared = std::make_shared<batch>(count, work);
  const size_t helpers = parseWorkerCount(count) - 1;
  if (helpers > 0) {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      ensureThreads(helpers);
      for (size_t h = 0; h < helpers; ++h) jobs_.emplace_back([this, shared] { help(*shared, stopping_); });
      cv_.notify_all();
    }
  }
  shared->take([] { return true; });
  std::unique_lock lock(shared->mu);
  shared->closed = true;
  shared->cv.wait(lock, [&] { return shared->helping == 0; });
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    jobs_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads) t.join();
}

size_t WorkerPool::ThreadsStarted() {
  std::lock_guard lock(mu_);
  return started_;
}

void WorkerPool::ensureThreads(size_t wanted) {
  try {
    while (threads_.size() < wanted) {
      threads_.emplace_back([this] { serve(); });
      ++started_;
    }
  } catch (const std::system_error&) {
    // Fewer threads only slow the work down: callers take what nobody took.
  }
}

void WorkerPool::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace tavoro::sync
