#include "internal/base/context.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavoro::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

TEST(Context, BackgroundIsNeverDone) {
  Context background = Context::Background();
  background.Cancel();
  EXPECT_FALSE(background.Done());
  EXPECT_FALSE(background.Err().has_value());
  EXPECT_FALSE(background.Deadline().has_value());
  EXPECT_FALSE(background.WaitFor(milliseconds(1)));
  EXPECT_FALSE(Context().Done());
}

TEST(Context, CancelReachesDescendantsOnly) {
  Context root = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(root);
  Context grandchild = Context::WithTimeout(child, hours(1));
  Context sibling = Context::WithCancel(root);

  child.Cancel();
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(Is(*grandchild.Err(), ErrCanceled()));
  EXPECT_EQ(grandchild.Err()->message(), "context canceled");
  EXPECT_TRUE(child.WaitFor(milliseconds(0)));

  Context copy = sibling;  // copies share one context
  root.Cancel();
  EXPECT_TRUE(copy.Done());
  EXPECT_TRUE(Context::WithCancel(root).Done());  // born from a cancelled parent
  EXPECT_TRUE(Is(*Context::WithTimeout(root, hours(1)).Err(), ErrCanceled()));
}

TEST(Context, DeadlineExceededAndFirstReasonWins) {
  Context timed = Context::WithTimeout(Context::Background(), milliseconds(50));
  Context child = Context::WithCancel(timed);
  EXPECT_TRUE(child.WaitFor(minutes(1)));
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(Is(*child.Err(), ErrDeadlineExceeded()));
  EXPECT_EQ(timed.Err()->message(), "context deadline exceeded");
  timed.Cancel();
  EXPECT_TRUE(Is(*timed.Err(), ErrDeadlineExceeded()));

  Context cancelled = Context::WithTimeout(Context::Background(), hours(1));
  cancelled.Cancel();
  EXPECT_TRUE(Is(*cancelled.Err(), ErrCanceled()));
  EXPECT_TRUE(Is(*Context::WithTimeout(Context::Background(), milliseconds(0)).Err(), ErrDeadlineExceeded()));
}

TEST(Context, ChildDeadlineIsTheEarlierOfBoth) {
  Context parent = Context::WithTimeout(Context::Background(), hours(1));
  Context later = Context::WithTimeout(parent, hours(2));
  Context sooner = Context::WithTimeout(parent, minutes(1));
  Context plain = Context::WithCancel(parent);
  ASSERT_TRUE(parent.Deadline().has_value());
  EXPECT_EQ(later.Deadline(), parent.Deadline());
  EXPECT_EQ(plain.Deadline(), parent.Deadline());
  ASSERT_TRUE(sooner.Deadline().has_value());
  EXPECT_LT(*sooner.Deadline(), *parent.Deadline());
  EXPECT_GT(*sooner.Deadline(), Now());
}

TEST(Context, WaitForWakesOnCancelFromAnotherThread) {
  Context ctx = Context::WithCancel(Context::Background());
  Context child = Context::WithTimeout(ctx, hours(1));
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = child.WaitFor(hours(1)); });
  ctx.Cancel();
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_FALSE(Context::WithCancel(Context::Background()).WaitFor(milliseconds(10)));
}

TEST(Context, ParentAndChildLiveIndependently) {
  Context child;
  {
    Context parent = Context::WithCancel(Context::Background());
    child = Context::WithCancel(parent);
  }  // the parent is gone; the child must still work on its own
  EXPECT_FALSE(child.Done());
  child.Cancel();
  EXPECT_TRUE(child.Done());

  // Many short-lived children of one long-lived parent, cancelled and created from many threads.
  Context parent = Context::WithCancel(Context::Background());
  std::vector<std::thread> threads;
  std::vector<Context> kept(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        Context c = Context::WithCancel(parent);
        if (i % 2 == 0) c.Cancel();
      }
      kept[t] = Context::WithCancel(Context::WithCancel(parent));
    });
  }
  for (std::thread& t : threads) t.join();
  parent.Cancel();
  for (const Context& c : kept) EXPECT_TRUE(c.Done());
}

}  // namespace
}  // namespace tavoro::base
