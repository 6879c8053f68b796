#include "internal/sync/worker_pool.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "internal/sync/ordered_parallel.h"

namespace tavoro::sync {
namespace {

using ThreadIDs = std::set<std::thread::id>;

// Runs count indexes that each take a little while; returns the threads that worked on them.
ThreadIDs runSlowly(WorkerPool& pool, size_t count) {
  ThreadIDs threads;
  std::mutex mu;
  pool.ForEachIndex(count, [&](size_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
  });
  return threads;
}

// Every index is worked on exactly once, whatever the count, and all calls are over on return.
TEST(WorkerPool, EachIndexOnceAndAllDoneOnReturn) {
  WorkerPool pool;
  for (size_t count : {0, 1, 2, 7, 1000}) {
    std::vector<std::atomic<int>> calls(count);
    std::atomic<int> running{0};
    ThreadIDs threads;
    std::mutex mu;
    pool.ForEachIndex(count, [&](size_t i) {
      running.fetch_add(1);
      calls[i].fetch_add(1);
      {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      running.fetch_sub(1);
    });
    EXPECT_EQ(running.load(), 0) << count;
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << count << " " << i;
    EXPECT_LE(threads.size(), std::max<size_t>(1, parseWorkerCount(count))) << count;
  }
}

// A second round of work runs on the threads of the first: none is started or ended in between.
TEST(WorkerPool, KeepsItsThreadsBetweenCalls) {
  WorkerPool pool;
  const ThreadIDs first = runSlowly(pool, 300);
  const size_t started = pool.ThreadsStarted();
  EXPECT_EQ(started, parseWorkerCount(300) - 1);
  const ThreadIDs second = runSlowly(pool, 300);
  EXPECT_EQ(pool.ThreadsStarted(), started);
  for (std::thread::id id : second) {
    EXPECT_TRUE(first.contains(id) || id == std::this_thread::get_id()) << "a thread the first round did not have";
  }
}

// Work that itself works in parallel (a scan's agents, each parsing its files) finishes even when
// every pool thread is busy with an outer index: each caller does what no pool thread took.
TEST(WorkerPool, NestedWorkFinishesOnASmallPool) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  std::atomic<int> inner{0};
  {
    WorkerPool pool;
    pool.ForEachIndex(5, [&](size_t) {
      pool.ForEachIndex(40, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        inner.fetch_add(1);
      });
    });
    EXPECT_LE(pool.ThreadsStarted(), 1u) << "two processors: the caller and one thread";
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(inner.load(), 5 * 40);
}

// A stopped pool has joined its threads; what is asked of it later runs on the calling thread.
TEST(WorkerPool, AfterStopWorkRunsOnTheCaller) {
  WorkerPool pool;
  (void)runSlowly(pool, 100);
  const size_t started = pool.ThreadsStarted();
  pool.Stop();
  EXPECT_EQ(runSlowly(pool, 100), ThreadIDs{std::this_thread::get_id()});
  EXPECT_EQ(pool.ThreadsStarted(), started);
  pool.Stop();  // twice is harmless
}

}  // namespace
}  // namespace tavoro::sync
