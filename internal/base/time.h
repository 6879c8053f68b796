// Points in time, RFC 3339 text and calendar days (local zone or a fixed offset).
//
// Time{} is the program's zero time. It is written as Go's zero instant "0001-01-01T00:00:00Z",
// and that text reads back as Time{}, so stores written by either side agree on "no time".
// Other instants outside the nanosecond range (years 1678-2261) read as Time::min() or Time::max().
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/base/error.h"

namespace tavoro::base {

using Time = std::chrono::system_clock::time_point;
static_assert(std::is_same_v<Time::duration, std::chrono::nanoseconds>);

Time Now();

// "2026-01-02T03:04:05Z": UTC, whole seconds (the fraction is dropped).
std::string FormatRFC3339UTC(Time t);
// "2026-01-02T11:04:05+08:00" in the local zone, whole seconds; "Z" where the offset is zero.
std::string FormatRFC3339Local(Time t);
// UTC with the fraction's trailing zeros dropped: "2026-01-02T03:04:05.12Z", no fraction when zero.
std::string FormatRFC3339Nano(Time t);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)", "T" or "t". Fraction digits after the ninth are
// ignored. Errors read "parsing time \"<text>\": <reason>".
Result<Time> ParseRFC3339(std::string_view text);

// Whole units since 1970-01-01 UTC, rounded towards the past.
int64_t UnixNano(Time t);
int64_t UnixMilli(Time t);
int64_t Unix(Time t);
// Values beyond the nanosecond range give Time::min() or Time::max().
Time FromUnixNano(int64_t ns);
Time FromUnixMilli(int64_t ms);
Time FromUnix(int64_t s);

// A civil date. Month and day outside their ranges are carried by AddDays and the midnights.
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// "YYYY-MM-DD" exactly; the day must exist.
Result<Date> ParseDate(std::string_view text);
std::string FormatDate(Date d);

// The date in the local zone at t.
Date LocalDate(Time t);
// The first instant of d in the local zone (mktime with tm_isdst = -1; a skipped midnight moves on).
Time LocalMidnight(Date d);
Date AddDays(Date d, int days);
// Civil days from a to b (negative when b is earlier); a daylight-saving change is still one day.
int64_t DaysBetween(Date a, Date b);

// Fixed offsets in minutes west of UTC, as a browser's getTimezoneOffset gives them (UTC+8 is -480).
Date DateInOffset(Time t, int minutes_west);
Time MidnightInOffset(Date d, int minutes_west);

}  // namespace tavoro::base
