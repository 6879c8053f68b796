// Starts the daily and weekly reports at the times of the assistant settings, and catches up a
// report whose time passed while the console was not running, within its own day or week.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/store.h"
#include "internal/base/context.h"
#include "internal/base/time.h"

namespace tavoro::assistant {

struct DueJob {
  std::string Kind;         // "daily" or "weekly"
  std::string PeriodKey;    // "2026-03-05" or "2026-W10"
  std::string TriggeredBy;  // "schedule" or "catchup"
  base::Time ScheduledAt;
};

// The zone of the schedule: the machine's local zone, or a fixed offset in minutes west of UTC.
struct ScheduleZone {
  std::optional<int> MinutesWest;
  base::Date DateOf(base::Time t) const;
  base::Time At(base::Date day, int hour, int minute) const;
};

struct HHMM {
  int Hour = 0, Minute = 0;
};
// "9:5" is 09:05; blank gives the default; anything else (24:00, "18") is invalid.
std::optional<HHMM> parseHHMM(std::string_view text, HHMM fallback);
std::string DailyPeriodKey(base::Date day);
std::string WeeklyPeriodKey(base::Date day);  // ISO week-numbering year and week

// The daily job first when due, then the weekly one.
std::vector<DueJob> EvaluateDue(base::Time now, const ScheduleZone& zone, const AssistantSettings& settings);

using ExecuteReportFunc = std::function<base::Status(const base::Context&, const DueJob&)>;

class Scheduler {
 public:
  Scheduler(Store* store, ExecuteReportFunc execute, std::function<base::Time()> now);
  ~Scheduler();

  // Starts the task that checks after the initial delay, then at every tick, until ctx ends.
  void Start(const base::Context& ctx);
  // Starts the due jobs (one per kind at a time) and returns without waiting for them.
  void CheckOnce(const base::Context& ctx);
  // Waits for the task and every job it started.
  void Wait();
  // The same within a deadline; true when all have ended.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  std::chrono::milliseconds initialDelay{8000};
  std::chrono::milliseconds tickInterval{30000};
  ScheduleZone zone;

 private:
  Store* store_;
  ExecuteReportFunc execute_;
  std::function<base::Time()> now_;
  void taskStarted();
  void taskEnded();

  std::mutex mu_;
  std::condition_variable idle_;
  std::set<std::string> running_;  // kinds whose job runs
  int tasks_ = 0;                  // the loop and the jobs, detached threads
};

}  // namespace tavoro::assistant
