#include "internal/sync/ordered_parallel.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tavoro::sync {
namespace {

TEST(ForEachInOrder, ResultsArriveInIndexOrderWhateverFinishesFirst) {
  for (size_t workers : {0u, 1u, 3u, 6u}) {
    std::vector<size_t> consumed;
    std::set<std::thread::id> producers;
    std::mutex mu;
    forEachInOrder<size_t>(
        200, orderedWindow{workers, 0}, [](size_t) { return int64_t{1}; },
        [&](size_t i) {
          // Early items are slow, so later ones finish first.
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          std::lock_guard lock(mu);
          producers.insert(std::this_thread::get_id());
          return i * 10;
        },
        [&](size_t i, size_t value) {
          EXPECT_EQ(value, i * 10);
          consumed.push_back(i);
        });
    ASSERT_EQ(consumed.size(), 200u) << workers;
    for (size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
    if (workers == 0) {
      EXPECT_EQ(producers.size(), 1u) << "the calling thread does it all";
    }
  }
}

TEST(ForEachInOrder, ResultsWaitingForTheirTurnStayWithinTheWindow) {
  struct Case {
    int64_t item_weight;
    int64_t max_weight;
    int want_most_ahead;  // items produced but not yet consumed, the one being consumed included
  };
  // Heavy items: only workers + 1 ahead; light ones: as many as the weight allows.
  for (const Case& c : {Case{100, 150, 6}, Case{1, 20, 21}}) {
    std::atomic<int> produced{0};
    int most_ahead = 0;
    forEachInOrder<int>(
        100, orderedWindow{4, c.max_weight}, [&](size_t) { return c.item_weight; }, [&](size_t) { return ++produced; },
        [&](size_t i, int) {
          most_ahead = std::max(most_ahead, produced.load() - static_cast<int>(i));
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        });
    EXPECT_LE(most_ahead, c.want_most_ahead) << c.max_weight;
    EXPECT_GE(most_ahead, 2) << "work does run ahead";
    EXPECT_EQ(produced.load(), 100);
  }
}

TEST(ParseWorkerCount, Bounds) {
  EXPECT_EQ(parseWorkerCount(0), 0u);
  EXPECT_EQ(parseWorkerCount(1), 1u);
  EXPECT_GE(parseWorkerCount(100), 1u);
}

// The count follows the processors the thread may use, not the machine's: one allowed processor
// gives one worker, and every allowed one is used (no fixed cap).
TEST(ParseWorkerCount, FollowsTheAffinityMask) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const size_t allowed = static_cast<size_t>(CPU_COUNT(&saved));
  EXPECT_EQ(parseWorkerCount(1000), allowed);
  EXPECT_EQ(parseWorkerCount(2), std::min<size_t>(2, allowed));

  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const size_t on_one = parseWorkerCount(100);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(on_one, 1u);
}

}  // namespace
}  // namespace tavoro::sync
