/*
 * Checks the due-job calculation with a table of settings and instants, and the scheduler's
 * threads with a real Store in a temporary folder. The clock is a fixed instant in the scheduler
 * tests, so a due job stays due however long a test takes, and the executors are lambdas that
 * count their runs. The tests wait on condition variables and on Scheduler::Wait instead of
 * sleeping.
 */
#include "internal/assistant/scheduler.h"

#include <atomic>
#include <condition_variable>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/assistant/prompts.h"
#include "internal/base/files.h"

namespace tavoro::assistant {
namespace {

using namespace std::chrono_literals;

// An offset of zero, not an empty one: an empty MinutesWest would use the machine's local zone and
// make the results depend on it.
const ScheduleZone kUTC{0};

base::Time at(std::string_view rfc3339) { return base::ParseRFC3339(rfc3339).value(); }

// One "kind:period:trigger" per job, separated by spaces, so a single string comparison covers the
// number of jobs, their order and their fields.
std::string describe(const std::vector<DueJob>& jobs) {
  std::string out;
  for (const DueJob& j : jobs) out += (out.empty() ? "" : " ") + j.Kind + ":" + j.PeriodKey + ":" + j.TriggeredBy;
  return out;
}

AssistantSettings dailyAt(std::string time, bool workdays = true, std::string last = "") {
  AssistantSettings s = DefaultSettings();
  s.DailyReport.Enabled = true;
  s.DailyReport.Time = std::move(time);
  s.DailyReport.WorkdaysOnly = workdays;
  s.DailyReport.LastRunPeriod = std::move(last);
  return s;
}

AssistantSettings weeklyOn(int64_t weekday, std::string time = "17:30") {
  AssistantSettings s = DefaultSettings();
  s.WeeklyReport.Enabled = true;
  s.WeeklyReport.Weekday = weekday;
  s.WeeklyReport.Time = std::move(time);
  return s;
}

struct DueCase {
  std::string name;
  AssistantSettings settings;
  std::string now;
  // The expected text of describe; empty when nothing is due.
  std::string jobs;
};

TEST(EvaluateDueTest, Table) {
  AssistantSettings both = dailyAt("18:00");
  // Takes just the weekly half, set to Wednesday (3) at 18:00, so that both reports fall due at
  // the same instant.
  both.WeeklyReport = weeklyOn(3, "18:00").WeeklyReport;
  // 2026-03-04 is a Wednesday, 2026-03-07 the Saturday of the same week, and 2026-03-09 the Monday
  // of the next, when the Friday target has moved on to 2026-03-13.
  const std::vector<DueCase> cases = {
      {"wednesday 18:02", dailyAt("18:00"), "2026-03-04T18:02:00Z", "daily:2026-03-04:schedule"},
      {"exactly 300 s later", dailyAt("18:00"), "2026-03-04T18:05:00Z", "daily:2026-03-04:schedule"},
      {"301 s later", dailyAt("18:00"), "2026-03-04T18:05:01Z", "daily:2026-03-04:catchup"},
      {"before the time", dailyAt("18:00"), "2026-03-04T17:59:59Z", ""},
      {"saturday on workdays only", dailyAt("18:00"), "2026-03-07T19:00:00Z", ""},
      {"saturday every day", dailyAt("18:00", false), "2026-03-07T19:00:00Z", "daily:2026-03-07:catchup"},
      {"already run today", dailyAt("18:00", true, "2026-03-04"), "2026-03-04T19:00:00Z", ""},
      {"9:5 is 09:05", dailyAt("9:5"), "2026-03-04T09:05:00Z", "daily:2026-03-04:schedule"},
      {"24:00 is silent", dailyAt("24:00"), "2026-03-04T23:59:00Z", ""},
      {"hour alone is silent", dailyAt("18"), "2026-03-04T23:59:00Z", ""},
      {"blank time means 18:00", dailyAt(" "), "2026-03-04T18:00:00Z", "daily:2026-03-04:schedule"},
      {"friday report caught up on saturday", weeklyOn(5), "2026-03-07T10:00:00Z", "weekly:2026-W10:catchup"},
      {"not carried into the next week", weeklyOn(5), "2026-03-09T10:00:00Z", ""},
      {"weekday 9 means friday", weeklyOn(9), "2026-03-06T17:31:00Z", "weekly:2026-W10:schedule"},
      {"sunday report not due on saturday", weeklyOn(0), "2026-03-07T23:00:00Z", ""},
      {"sunday report due on sunday", weeklyOn(0), "2026-03-08T17:30:00Z", "weekly:2026-W10:schedule"},
      {"both due, daily first", both, "2026-03-04T18:01:00Z", "daily:2026-03-04:schedule weekly:2026-W10:schedule"},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(EvaluateDue(at(c.now), kUTC, c.settings)), c.jobs);
  }
  // The schedule's zone decides the day: 01:00 UTC on Thursday is still Wednesday in UTC-8.
  EXPECT_EQ(describe(EvaluateDue(at("2026-03-05T03:00:00Z"), ScheduleZone{480}, dailyAt("18:00"))),
            "daily:2026-03-04:catchup");
}

TEST(PeriodKeyTest, DatesAndISOWeeks) {
  EXPECT_EQ(DailyPeriodKey({2026, 3, 5}), "2026-03-05");
  EXPECT_EQ(WeeklyPeriodKey({2026, 3, 5}), "2026-W10");
  // A Monday whose Thursday is 2025-01-02, so the week already counts as the first of 2025.
  EXPECT_EQ(WeeklyPeriodKey({2024, 12, 30}), "2025-W01");
  EXPECT_EQ(WeeklyPeriodKey({2021, 1, 3}), "2020-W53");
  // Wednesday and Sunday of one week must give the same range, which starts in the old year.
  EXPECT_EQ(isoWeekRange({2025, 1, 1}), "2024-12-30 ~ 2025-01-05");
  EXPECT_EQ(isoWeekRange({2025, 1, 5}), "2024-12-30 ~ 2025-01-05");
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the final name into it in place.
    char pattern[] = "/tmp/assistant_sched.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    store_ = std::move(Store::New(root_).value());
  }
  void TearDown() override { (void)base::RemoveAll(root_); }
  std::string root_;
  std::unique_ptr<Store> store_;
};

TEST_F(SchedulerTest, OneJobPerKindAtATime) {
  ASSERT_TRUE(store_->UpdateSettings([](AssistantSettings& s) {
    s.DailyReport.Enabled = true;
    s.DailyReport.WorkdaysOnly = false;
  }));
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  // Declared after the mutex, the condition variable and the flags its executor uses, so it is
  // destroyed first and its destructor waits for the job while they still exist.
  Scheduler scheduler(
      store_.get(),
      [&](const base::Context& ctx, const DueJob& job) -> base::Status {
        EXPECT_EQ(job.Kind, "daily");
        // The test's own context has no time limit; the deadline comes from the one CheckOnce
        // derives for the job.
        EXPECT_TRUE(ctx.Deadline().has_value());
        std::unique_lock lock(mu);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        // A failed report must not disturb the scheduler: CheckOnce drops the status.
        return base::Fail(base::Error("ignored"));
      },
      [] { return at("2026-03-04T18:01:00Z"); });
  scheduler.zone = kUTC;
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  scheduler.CheckOnce(ctx);
  {
    std::unique_lock lock(mu);
    // Once the executor has been entered, "daily" is sure to be among the running kinds, so the
    // second check below really meets a running job.
    cv.wait(lock, [&] { return started == 1; });
  }
  scheduler.CheckOnce(ctx);  // the daily job still runs: not started again
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  scheduler.Wait();
  EXPECT_EQ(started, 1);
}

TEST_F(SchedulerTest, TheTaskChecksAfterItsDelayAndStopsWithItsContext) {
  ASSERT_TRUE(store_->UpdateSettings([](AssistantSettings& s) {
    s.DailyReport.Enabled = true;
    s.DailyReport.WorkdaysOnly = false;
  }));
  std::atomic<int> runs{0};
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  Scheduler scheduler(
      store_.get(),
      [&](const base::Context&, const DueJob&) -> base::Status {
        // A second run is possible because this executor leaves LastRunPeriod unset, so the same
        // period is due again at a later tick.
        if (++runs == 2) ctx.Cancel();
        return {};
      },
      [] { return at("2026-03-04T18:01:00Z"); });
  scheduler.zone = kUTC;
  // Set before Start, as the task's thread reads both intervals without a lock.
  scheduler.initialDelay = 1ms;
  scheduler.tickInterval = 5ms;
  scheduler.Start(ctx);
  scheduler.Wait();  // the executor cancels the context on its second run
  // Not exactly 2: a check that passed its context test just before the cancel may still start
  // another run.
  EXPECT_GE(runs.load(), 2);
}

TEST_F(SchedulerTest, ADamagedSettingsFileSkipsEveryCheck) {
  ASSERT_TRUE(base::MkdirAll(root_ + "/assistant"));
  // Cut off in the middle, so it does not parse. LoadSettings then moves the file aside and
  // answers with the defaults and a good status, and no job may come of those defaults.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/assistant/config.json", "{\"daily_report\":"));
  int runs = 0;
  Scheduler scheduler(
      store_.get(), [&](const base::Context&, const DueJob&) -> base::Status { return ++runs, base::Status{}; },
      [] { return at("2026-03-04T18:01:00Z"); });
  scheduler.CheckOnce(base::Context::Background());
  scheduler.Wait();
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace tavoro::assistant
