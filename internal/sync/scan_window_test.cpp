#include "internal/sync/scan_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "internal/base/files.h"

namespace tavoro::sync {
namespace {

// Switches the process's local zone for one test; the named zone when the zone database has it,
// else the same rules written as a POSIX TZ string.
class ScopedZone {
 public:
  ScopedZone(const std::string& name, const std::string& posix_rule) {
    if (const char* old = getenv("TZ")) saved_ = old;
    had_ = getenv("TZ") != nullptr;
    const std::string zone = base::Exists("/usr/share/zoneinfo/" + name) ? name : posix_rule;
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

base::Time At(std::string_view rfc3339) { return base::ParseRFC3339(rfc3339).value(); }

struct WindowCase {
  std::string name;
  std::string now;  // the clock, RFC 3339
  int64_t days = 0;
  std::string start, end;
  int tz_offset_min = 0;
  // Expected window, or the expected error text.
  int64_t want_days = 0;
  std::string want_start, want_end, want_cutoff, want_end_exclusive;
  std::string want_error;
};

void CheckWindows(const std::vector<WindowCase>& cases) {
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions options;
    options.Days = c.days;
    options.StartDate = c.start;
    options.EndDate = c.end;
    options.TzOffsetMin = c.tz_offset_min;
    const base::Time now = At(c.now);
    options.Now = [now] { return now; };
    auto window = resolveScanWindow(options);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(window.has_value());
      EXPECT_TRUE(window.error().message().starts_with(c.want_error)) << window.error().message();
      continue;
    }
    ASSERT_TRUE(window.has_value()) << window.error().message();
    EXPECT_EQ(window->days, c.want_days);
    EXPECT_EQ(window->startDate, c.want_start);
    EXPECT_EQ(window->endDate, c.want_end);
    EXPECT_EQ(window->cutoff, At(c.want_cutoff)) << base::FormatRFC3339UTC(window->cutoff);
    EXPECT_EQ(window->endExclusive, At(c.want_end_exclusive)) << base::FormatRFC3339UTC(window->endExclusive);
  }
}

// The same instants in both zones: 2024-03-10T04:00:00Z is noon of 2024-03-10 in Shanghai but still
// 2024-03-09 (23:00, before the spring change) in New York.
constexpr std::string_view kClock = "2024-03-10T04:00:00Z";

TEST(ResolveScanWindow, ShanghaiCalendar) {
  ScopedZone zone("Asia/Shanghai", "CST-8");
  const std::string now(kClock);
  CheckWindows({
      {"days 0 means 30", now, 0, "", "", 0, 30, "2024-02-10", "2024-03-10", "2024-02-10T00:00:00+08:00",
       "2024-03-11T00:00:00+08:00", ""},
      {"negative days mean 30", now, -5, "", "", 0, 30, "2024-02-10", "2024-03-10", "2024-02-10T00:00:00+08:00",
       "2024-03-11T00:00:00+08:00", ""},
      {"seven days ending today", now, 7, "", "", 0, 7, "2024-03-04", "2024-03-10", "2024-03-04T00:00:00+08:00",
       "2024-03-11T00:00:00+08:00", ""},
      {"one day, blanks trimmed", now, 0, " 2024-03-01 ", "2024-03-01", 0, 1, "2024-03-01", "2024-03-01",
       "2024-03-01T00:00:00+08:00", "2024-03-02T00:00:00+08:00", ""},
      {"end date and days", now, 10, "", "2024-03-31", 0, 10, "2024-03-22", "2024-03-31", "2024-03-22T00:00:00+08:00",
       "2024-04-01T00:00:00+08:00", ""},
      {"start date alone ends today", now, 0, "2024-03-08", "", 0, 3, "2024-03-08", "2024-03-10",
       "2024-03-08T00:00:00+08:00", "2024-03-11T00:00:00+08:00", ""},
      {"one-digit month", now, 0, "2024-3-1", "", 0, 0, "", "", "", "", "invalid start_date \"2024-3-1\": "},
      {"both invalid: the end date is reported", now, 0, "x", "2024-02-30", 0, 0, "", "", "", "",
       "invalid end_date \"2024-02-30\": "},
      {"start after end", now, 0, "2024-03-05", "2024-03-01", 0, 0, "", "", "", "",
       "start_date 2024-03-05 must not be after end_date 2024-03-01"},
      {"browser offset UTC-5 overrides the zone", now, 7, "", "", 300, 7, "2024-03-03", "2024-03-09",
       "2024-03-03T00:00:00-05:00", "2024-03-10T00:00:00-05:00", ""},
  });
}

TEST(ResolveScanWindow, NewYorkCalendarAcrossTheSpringChange) {
  ScopedZone zone("America/New_York", "EST5EDT,M3.2.0,M11.1.0");
  const std::string now(kClock);
  CheckWindows({
      {"days 0 means 30", now, 0, "", "", 0, 30, "2024-02-09", "2024-03-09", "2024-02-09T00:00:00-05:00",
       "2024-03-10T00:00:00-05:00", ""},
      {"seven days ending today", now, 7, "", "", 0, 7, "2024-03-03", "2024-03-09", "2024-03-03T00:00:00-05:00",
       "2024-03-10T00:00:00-05:00", ""},
      // 2024-03-10 has 23 hours: the count still gives three civil days and the bounds are midnights.
      {"span with the spring change", now, 0, "2024-03-09", "2024-03-11", 0, 3, "2024-03-09", "2024-03-11",
       "2024-03-09T00:00:00-05:00", "2024-03-12T00:00:00-04:00", ""},
      {"end date and days across the change", now, 10, "", "2024-03-15", 0, 10, "2024-03-06", "2024-03-15",
       "2024-03-06T00:00:00-05:00", "2024-03-16T00:00:00-04:00", ""},
      {"one day, blanks trimmed", now, 0, " 2024-03-01 ", "2024-03-01", 0, 1, "2024-03-01", "2024-03-01",
       "2024-03-01T00:00:00-05:00", "2024-03-02T00:00:00-05:00", ""},
      {"start date alone ends today", now, 0, "2024-03-08", "", 0, 2, "2024-03-08", "2024-03-09",
       "2024-03-08T00:00:00-05:00", "2024-03-10T00:00:00-05:00", ""},
      // The clock's own date (2024-03-09 here) is the last day even when the browser is in UTC+8.
      {"start date alone with a browser offset", now, 0, "2024-03-08", "", -480, 2, "2024-03-08", "2024-03-09",
       "2024-03-08T00:00:00+08:00", "2024-03-10T00:00:00+08:00", ""},
      {"browser offset UTC+8", now, 1, "", "", -480, 1, "2024-03-10", "2024-03-10", "2024-03-10T00:00:00+08:00",
       "2024-03-11T00:00:00+08:00", ""},
      {"start after end", now, 0, "2024-03-05", "2024-03-01", 0, 0, "", "", "", "",
       "start_date 2024-03-05 must not be after end_date 2024-03-01"},
  });
}

TEST(ResolveScanWindow, DateErrorsKeepTheParserCause) {
  ScanOptions options;
  options.StartDate = "2024-13-01";
  auto window = resolveScanWindow(options);
  ASSERT_FALSE(window.has_value());
  ASSERT_NE(window.error().cause(), nullptr);
  EXPECT_EQ(window.error().message(), "invalid start_date \"2024-13-01\": " + window.error().cause()->message());
}

model::Event EventAt(std::string timestamp) {
  model::Event event;
  event.Timestamp = std::move(timestamp);
  return event;
}

TEST(FilterEventsByWindow, BoundsAndUnreadableTimes) {
  // UTC+8 window of 2024-03-02: an event at 17:00Z on 03-01 already belongs to it.
  const base::Time cutoff = At("2024-03-02T00:00:00+08:00");
  const base::Time end = At("2024-03-03T00:00:00+08:00");
  const std::vector<model::Event> events = {
      EventAt("2024-03-01T15:59:59Z"),         // before the cutoff
      EventAt("2024-03-01T16:00:00Z"),         // exactly at the cutoff
      EventAt("2024-03-01T17:00:00Z"),         // inside
      EventAt("2024-03-02T16:00:00.000Z"),     // exactly at the end
      EventAt("yesterday"),                    // unreadable: kept
      EventAt("2024-03-02T10:00:00.5+02:00"),  // inside, with fraction and offset
  };
  const eventTimes times = parseEventTimestamps(events);
  EXPECT_EQ(times[4], std::nullopt);
  const windowedEvents window = filterEventsByWindow(events, times, cutoff, end);
  std::vector<std::string> kept;
  for (const model::Event* event : window.events) kept.push_back(event->Timestamp);
  EXPECT_EQ(kept, (std::vector<std::string>{"2024-03-01T16:00:00Z", "2024-03-01T17:00:00Z", "yesterday",
                                            "2024-03-02T10:00:00.5+02:00"}));
  EXPECT_EQ(window.times.size(), 4u);
  EXPECT_EQ(window.times[3], At("2024-03-02T08:00:00.5Z"));
  EXPECT_EQ(filterEventsByWindow(events, times, cutoff, base::Time{}).events.size(), 5u) << "no upper bound";
}

}  // namespace
}  // namespace tavoro::sync
