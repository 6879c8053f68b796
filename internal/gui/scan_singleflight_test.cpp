/*
 * Drives ScanSingleflight from several threads and checks who shares a scan, who leaves early and
 * who gets an error. The threaded tests keep one order: the first caller's scan opens a gate once
 * it runs, a second caller joins and is counted as waiting, and a second gate then lets the scan
 * end. That order makes the sharing certain instead of a matter of thread timing. The key test
 * needs no threads and pins the text built from the options.
 */
#include "internal/gui/scan_singleflight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "internal/base/http_testing.h"

namespace tavoro::gui {
namespace {

using base::testing::Gate;

// Polls until exactly n requests wait. A caller that does not join makes this false after 30
// seconds, so the test fails instead of hanging.
bool WaitUntilWaiting(ScanSingleflight& flight, const std::string& key, int n) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (flight.Waiting(key) != n) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The total marks which scan a result came from.
sync::ScanResult resultOf(int64_t total) {
  sync::ScanResult r;
  r.Total = total;
  return r;
}

TEST(ScanSingleflightKeyTest, TrimmedTextsAndEveryFieldThatChangesTheScan) {
  sync::ScanOptions a;
  a.StartDate = " 2026-01-01 ";
  a.EndDate = "2026-01-31";
  a.Days = 7;
  a.TzOffsetMin = -480;
  a.Targets = {"codex", "cursor"};
  a.SkipLocalScan = true;
  a.Query = "  fix ";
  a.Project = "app";
  a.HomeDir = "/data";
  EXPECT_EQ(scanSingleflightKey(a), "2026-01-01|2026-01-31|7|-480|codex,cursor|true|fix|app");

  // Spaces around the query and both home folders differ here, yet the key stays the same; a
  // change of Days from 7 to 8 must alter it.
  sync::ScanOptions b = a;
  b.Query = "fix";
  b.HomeDir = "/elsewhere";
  b.UserHome = "/home/x";
  EXPECT_EQ(scanSingleflightKey(a), scanSingleflightKey(b));
  b.Days = 8;
  EXPECT_NE(scanSingleflightKey(a), scanSingleflightKey(b));
}

TEST(ScanSingleflightTest, ConcurrentIdenticalScansRunOnceAndALaterOneRunsAgain) {
  ScanSingleflight flight;
  std::atomic<int> runs{0};
  Gate started, release;
  auto slow = [&]() -> base::Result<sync::ScanResult> {
    runs++;
    started.Open();
    EXPECT_TRUE(release.Wait());
    return resultOf(3);
  };
  auto leader = std::async(std::launch::async, [&] { return flight.Run(base::Context::Background(), "k", slow); });
  // The scan of "k" is running from here on, so the next call with that key has something to join.
  ASSERT_TRUE(started.Wait());
  auto follower = std::async(std::launch::async, [&] { return flight.Run(base::Context::Background(), "k", slow); });
  // Releasing before the follower is counted could let the scan finish first; the follower would
  // then run its own and make runs 2.
  ASSERT_TRUE(WaitUntilWaiting(flight, "k", 1));
  // Another key is not held up by the running scan.
  auto other =
      flight.Run(base::Context::Background(), "other", [] { return base::Result<sync::ScanResult>(resultOf(9)); });
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)->Total, 9);
  release.Open();
  auto a = leader.get();
  auto b = follower.get();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ((*a)->Total, 3);
  EXPECT_EQ(a->get(), b->get()) << "both share the one result";

  // A finished scan is not kept for later callers: this call runs its own function, taking runs
  // from 1 to 2.
  auto again = flight.Run(base::Context::Background(), "k", [&] {
    runs++;
    return base::Result<sync::ScanResult>(resultOf(4));
  });
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ((*again)->Total, 4);
}

TEST(ScanSingleflightTest, AWaiterThatGoesAwayReturnsAtOnceWhileTheScanGoesOn) {
  ScanSingleflight flight;
  Gate started, release;
  auto slow = [&]() -> base::Result<sync::ScanResult> {
    started.Open();
    EXPECT_TRUE(release.Wait());
    return resultOf(5);
  };
  auto leader = std::async(std::launch::async, [&] { return flight.Run(base::Context::Background(), "k", slow); });
  ASSERT_TRUE(started.Wait());
  const base::Context gone = base::Context::WithCancel(base::Context::Background());
  auto waiter = std::async(std::launch::async, [&] { return flight.Run(gone, "k", slow); });
  // The cancel below must hit a wait in progress, not a call that begins with an ended context.
  ASSERT_TRUE(WaitUntilWaiting(flight, "k", 1));
  gone.Cancel();
  // The release gate is still shut, so returning at all shows that the waiter did not wait for the
  // scan.
  auto left = waiter.get();
  ASSERT_FALSE(left.has_value());
  EXPECT_TRUE(base::Is(left.error(), base::ErrCanceled()));
  release.Open();
  auto finished = leader.get();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ((*finished)->Total, 5);
}

TEST(ScanSingleflightTest, TheScansErrorReachesEveryWaiter) {
  ScanSingleflight flight;
  Gate started, release;
  auto failing = [&]() -> base::Result<sync::ScanResult> {
    started.Open();
    EXPECT_TRUE(release.Wait());
    return base::Fail(base::Error("invalid end_date"));
  };
  auto leader = std::async(std::launch::async, [&] { return flight.Run(base::Context::Background(), "k", failing); });
  ASSERT_TRUE(started.Wait());
  auto follower = std::async(std::launch::async, [&] { return flight.Run(base::Context::Background(), "k", failing); });
  // A follower arriving late would run the failing scan itself and get the same text, which would
  // prove nothing about sharing.
  ASSERT_TRUE(WaitUntilWaiting(flight, "k", 1));
  release.Open();
  EXPECT_EQ(leader.get().error().message(), "invalid end_date");
  EXPECT_EQ(follower.get().error().message(), "invalid end_date");
}

}  // namespace
}  // namespace tavoro::gui
