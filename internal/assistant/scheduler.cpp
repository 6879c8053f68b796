/*
 * Works out from the settings and the clock which reports are due, and runs them on detached
 * threads. EvaluateDue only calculates: it turns a report's configured time into an instant in the
 * schedule's zone and compares that with now, and the period key with that of the last run.
 * CheckOnce loads the settings, asks EvaluateDue and starts a thread per due job, while Start
 * repeats CheckOnce on its own thread until the context ends. Nothing here stores LastRunPeriod,
 * so a job stays due at later checks until the saved settings hold its key.
 */
#include "internal/assistant/scheduler.h"

#include <time.h>

#include <charconv>
#include <thread>

#include "internal/assistant/prompts.h"
#include "internal/base/text.h"

namespace tavoro::assistant {
namespace {

using namespace std::chrono_literals;
constexpr auto kJobDeadline = 300s;
constexpr auto kScheduleWindow = 300s;

// The whole text must be a number, so "18x" gives nothing. "-1" does parse, and the range check in
// parseHHMM turns it away.
std::optional<int> parseInt(std::string_view s) {
  s = base::TrimSpace(s);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<DueJob> dueAt(base::Time now, base::Time scheduled, std::string kind, std::string key,
                            const std::string& last_period) {
  if (now < scheduled || last_period == key) return std::nullopt;
  // The window includes its end: for 18:00, a check at 18:05:00 still gives "schedule" and one at
  // 18:05:01 gives "catchup".
  return DueJob{std::move(kind), std::move(key), now - scheduled <= kScheduleWindow ? "schedule" : "catchup", scheduled};
}

}  // namespace

base::Date ScheduleZone::DateOf(base::Time t) const {
  return MinutesWest ? base::DateInOffset(t, *MinutesWest) : base::LocalDate(t);
}

base::Time ScheduleZone::At(base::Date day, int hour, int minute) const {
  if (MinutesWest) return base::MidnightInOffset(day, *MinutesWest) + std::chrono::hours(hour) + std::chrono::minutes(minute);
  struct tm tm{};
  tm.tm_year = day.year - 1900;
  tm.tm_mon = day.month - 1;
  tm.tm_mday = day.day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // -1 leaves it to mktime to find out whether daylight saving applies on that day.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm));
}

std::optional<HHMM> parseHHMM(std::string_view text, HHMM fallback) {
  text = base::TrimSpace(text);
  if (text.empty()) return fallback;
  std::vector<std::string_view> parts = base::Split(text, ":");
  if (parts.size() != 2) return std::nullopt;
  auto hour = parseInt(parts[0]);
  auto minute = parseInt(parts[1]);
  if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
  return HHMM{*hour, *minute};
}

std::string DailyPeriodKey(base::Date day) { return base::FormatDate(day); }

// A week belongs to the year that holds its Thursday. 2021-01-03 is a Sunday (7), so its Thursday
// is 2020-12-31, 365 days after 1 January, and 365 / 7 + 1 = 53 gives "2020-W53".
std::string WeeklyPeriodKey(base::Date day) {
  const int iso_weekday = (WeekdayOf(day) + 6) % 7 + 1;  // Monday 1 ... Sunday 7
  const base::Date thursday = base::AddDays(day, 4 - iso_weekday);
  const int64_t ordinal = base::DaysBetween(base::Date{thursday.year, 1, 1}, thursday);
  return fmt::format("{:04d}-W{:02d}", thursday.year, ordinal / 7 + 1);
}

std::vector<DueJob> EvaluateDue(base::Time now, const ScheduleZone& zone, const AssistantSettings& settings) {
  std::vector<DueJob> jobs;
  const base::Date today = zone.DateOf(now);
  const int weekday = WeekdayOf(today);
  const ReportSchedule& daily = settings.DailyReport;
  if (daily.Enabled && !(daily.WorkdaysOnly && (weekday == 0 || weekday == 6))) {
    if (auto at = parseHHMM(daily.Time, {18, 0})) {
      if (auto job = dueAt(now, zone.At(today, at->Hour, at->Minute), "daily", DailyPeriodKey(today), daily.LastRunPeriod)) {
        jobs.push_back(std::move(*job));
      }
    }
  }
  const ReportSchedule& weekly = settings.WeeklyReport;
  if (weekly.Enabled) {
    if (auto at = parseHHMM(weekly.Time, {17, 30})) {
      const int configured = weekly.Weekday >= 0 && weekly.Weekday <= 6 ? static_cast<int>(weekly.Weekday) : 5;
      const base::Date monday = base::AddDays(today, -((weekday + 6) % 7));
      // Counted from Monday, so Sunday (0) becomes + 6 and closes the week. The target lies in the
      // same week as today, which is why today's key names it too.
      const base::Date target = base::AddDays(monday, (configured + 6) % 7);
      if (auto job = dueAt(now, zone.At(target, at->Hour, at->Minute), "weekly", WeeklyPeriodKey(today),
                           weekly.LastRunPeriod)) {
        jobs.push_back(std::move(*job));
      }
    }
  }
  return jobs;
}

Scheduler::Scheduler(Store* store, ExecuteReportFunc execute, std::function<base::Time()> now)
    : store_(store), execute_(std::move(execute)), now_(now ? std::move(now) : base::Now) {}

// Blocks until the context given to Start has ended and the jobs are done, as their threads use
// this object.
Scheduler::~Scheduler() { Wait(); }

void Scheduler::taskStarted() {
  std::lock_guard lock(mu_);
  ++tasks_;
}

void Scheduler::taskEnded() {
  std::lock_guard lock(mu_);
  // Notified under the lock, so that a waiter cannot return and destroy this object while the call
  // is still going on.
  if (--tasks_ == 0) idle_.notify_all();
}

void Scheduler::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return tasks_ == 0; });
}

bool Scheduler::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return idle_.wait_until(lock, deadline, [this] { return tasks_ == 0; });
}

void Scheduler::CheckOnce(const base::Context& ctx) {
  if (store_ == nullptr || !execute_ || ctx.Done()) return;
  auto [settings, status] = store_->LoadSettings();
  if (!status) return;
  for (const DueJob& job : EvaluateDue(now_(), zone, settings)) {
    {
      std::lock_guard lock(mu_);
      // A kind that is still running is passed over. The count goes up under the same lock, before
      // the thread exists, so Wait cannot miss the job.
      if (!running_.insert(job.Kind).second) continue;
      ++tasks_;
    }
    std::thread([this, ctx, job] {
      base::Context job_ctx = base::Context::WithTimeout(ctx, kJobDeadline);
      (void)execute_(job_ctx, job);
      job_ctx.Cancel();
      {
        std::lock_guard lock(mu_);
        running_.erase(job.Kind);
      }
      // Must come last: once the count is zero, Wait may return and the scheduler may be gone.
      taskEnded();
    }).detach();
  }
}

void Scheduler::Start(const base::Context& ctx) {
  taskStarted();
  std::thread([this, ctx] {
    if (!ctx.WaitFor(initialDelay)) {
      CheckOnce(ctx);
      // Checks run one after another on this thread, so a tick that comes during a check is dropped.
      while (!ctx.WaitFor(tickInterval)) CheckOnce(ctx);
    }
    taskEnded();
  }).detach();
}

}  // namespace tavoro::assistant
