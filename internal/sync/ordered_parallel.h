// Work on a list of items by several threads whose results are taken up strictly in list order, so
// the caller's side effects happen exactly as a one-thread loop would make them. Results wait for
// their turn in a bounded window: memory does not grow with the number of items.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavoro::sync {

// One worker per processor the calling thread may run on, never more than there are items.
size_t parseWorkerCount(size_t items);

// How far work may run ahead of the item being taken up: always `workers + 1` items, and more while
// the weight of the items taken but not yet handed over stays within `max_weight`. Weighing items by
// their input size bounds the memory of waiting results, while small items never leave the workers
// waiting on one slow item.
struct orderedWindow {
  size_t workers = 0;
  int64_t max_weight = 0;
};

// Calls produce(i) for every index on up to `window.workers` threads and consume(i, result) on the
// calling thread in index order. The calling thread produces an item itself when no worker has taken
// it, so the work completes even when no thread can be started.
template <class R, class Weight, class Produce, class Consume>
void forEachInOrder(size_t count, orderedWindow window, const Weight& weight, const Produce& produce,
                    const Consume& consume) {
  if (count == 0) return;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<R>> results(count);
  size_t next = 0;           // every index below has been taken by someone
  size_t consumed = 0;       // every index below has been handed to consume
  int64_t weight_ahead = 0;  // of the items taken but not yet handed over
  auto may_take = [&] {
    if (next >= count) return true;
    return next < consumed + window.workers + 1 || weight_ahead + weight(next) <= window.max_weight;
  };
  auto worker = [&] {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, may_take);
        if (next >= count) return;
        index = next++;
        weight_ahead += weight(index);
      }
      R result = produce(index);
      {
        std::lock_guard lock(mu);
        results[index].emplace(std::move(result));
      }
      cv.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  try {
    for (size_t i = 0; i < window.workers; ++i) threads.emplace_back(worker);
  } catch (...) {
    // Fewer threads only slow the work down: the calling thread takes what nobody took.
  }
  for (size_t index = 0; index < count; ++index) {
    std::optional<R> result;
    {
      std::unique_lock lock(mu);
      if (next == index) {
        ++next;
        weight_ahead += weight(index);
        lock.unlock();
        result.emplace(produce(index));
      } else {
        cv.wait(lock, [&] { return results[index].has_value(); });
        result = std::move(results[index]);
        results[index].reset();
      }
    }
    {
      std::lock_guard lock(mu);
      consumed = index + 1;
      weight_ahead -= weight(index);
    }
    cv.notify_all();
    consume(index, std::move(*result));
  }
}

}  // namespace tavoro::sync
