/*
 * Converts instants to and from RFC 3339 text and calendar dates, with a count of days since
 * 1970-01-01 as the common form. Formatting splits floored seconds into a day count and a time of
 * day. Parsing moves a LayoutReader through the text, checks the fields, turns them into seconds
 * and lets fromParts add the fraction and clamp the result. Local-zone functions ask the C library
 * for the offset or the date, while fixed-offset functions use plain arithmetic.
 */
#include "internal/base/time.h"

#include <ctime>
#include <limits>
#include <optional>

#include "internal/base/text.h"

namespace tavoro::base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Go's zero instant, 0001-01-01T00:00:00Z, in Unix seconds.
constexpr int64_t kZeroTimeUnix = -62'135'596'800;
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// Rounds towards negative infinity where C++ division truncates towards zero: -1 / 86400 is 0, but
// floorDiv gives -1. Instants before 1970 depend on this. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date; a month outside 1..12 carries into the year
// and a day outside the month carries into the next or previous ones.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Month 13 carries 1 and becomes month 1 of the next year; month 0 carries -1 and becomes month
  // 12 of the year before.
  const int64_t carry = floorDiv(m - 1, 12);
  y += carry;
  m -= carry * 12;
  // Years are counted from March, so January and February belong to the previous year and a leap
  // day comes last.
  if (m <= 2) --y;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // With March as 0, (153 * m + 2) / 5 is the number of days before the month: April gives 155 / 5
  // = 31.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146,097 days. For 1970-01-01, era is 4 and doe is 135,080, so 584,388 +
  // 135,080 - 719,468 gives 0.
  return era * 146'097 + doe - 719'468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil civilFromDays(int64_t z) {
  z += 719'468;
  const int64_t era = floorDiv(z, 146'097);
  const int64_t doe = z - era * 146'097;
  // Leap days are taken out before dividing. For doe 1460, the leap day ending year 3, (1460 - 1)
  // / 365 is 3, where plain division would give 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

Date toDate(const Civil& c) { return Date{static_cast<int>(c.year), c.month, c.day}; }

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1 to 12, as it indexes the table; readDate has checked it before either parser
// gets here.
int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// seconds * 1e9 + nanos, held to the range of Time.
Time fromParts(int64_t seconds, int64_t nanos) {
  // The product needs 128 bits: 10,000,000,000 seconds is 10^19 nanoseconds, beyond int64_t, and
  // must reach the comparison intact to become Time::max().
  const __int128 total = static_cast<__int128>(seconds) * kNanosPerSecond + nanos;
  if (total > std::numeric_limits<int64_t>::max()) return Time::max();
  if (total < std::numeric_limits<int64_t>::min()) return Time::min();
  return Time(std::chrono::nanoseconds(static_cast<int64_t>(total)));
}

void appendDigits(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v);
  // width is a minimum, so longer numbers stay whole. Zeros would land before a minus sign, so
  // appendYear removes the sign first.
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Go's layout: a year below zero gets a minus sign before its four digits.
void appendYear(std::string& out, int64_t year) {
  if (year < 0) {
    out.push_back('-');
    year = -year;
  }
  appendDigits(out, year, 4);
}

// "YYYY-MM-DDTHH:MM:SS" of a count of seconds since 1970-01-01 on the wall clock.
void appendDateTime(std::string& out, int64_t wall_seconds) {
  // Flooring keeps of_day within 0 to 86,399: -1 becomes day -1 and second 86,399, that is
  // 1969-12-31T23:59:59.
  const int64_t days = floorDiv(wall_seconds, kSecondsPerDay);
  const int64_t of_day = wall_seconds - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  appendYear(out, c.year);
  out.push_back('-');
  appendDigits(out, c.month, 2);
  out.push_back('-');
  appendDigits(out, c.day, 2);
  out.push_back('T');
  appendDigits(out, of_day / 3600, 2);
  out.push_back(':');
  appendDigits(out, of_day / 60 % 60, 2);
  out.push_back(':');
  appendDigits(out, of_day % 60, 2);
}

// Go's "Z07:00": minutes only, "Z" for zero.
void appendOffset(std::string& out, int64_t offset_seconds) {
  if (offset_seconds == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset_seconds < 0 ? '-' : '+');
  // Dividing the magnitude avoids negative remainders: -12,600 seconds is 210 minutes and prints
  // as "-03:30".
  const int64_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  appendDigits(out, minutes / 60, 2);
  out.push_back(':');
  appendDigits(out, minutes % 60, 2);
}

// Reads the fixed layout field by field so that an error names the part that failed.
class LayoutReader {
 public:
  explicit LayoutReader(std::string_view text) : text_(text) {}

  // n decimal digits standing for layout element elem.
  std::optional<int> digits(size_t n, std::string_view elem) {
    // The subtraction cannot wrap while pos_ stays within the text. The callers of skip and
    // takeDigit keep this true by testing with at or digitAt first.
    if (text_.size() - pos_ < n) return fail(elem);
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = text_[pos_ + k];
      if (c < '0' || c > '9') return fail(elem);
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    return v;
  }

  // One of the characters in accepted, standing for layout element elem.
  bool literal(std::string_view accepted, std::string_view elem) {
    if (pos_ < text_.size() && accepted.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    fail(elem);
    return false;
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // The digit at the current position, which the caller has checked with digitAt(0).
  int takeDigit() { return text_[pos_++] - '0'; }
  bool digitAt(size_t offset) const {
    return pos_ + offset < text_.size() && text_[pos_ + offset] >= '0' && text_[pos_ + offset] <= '9';
  }
  void skip(size_t n) { pos_ += n; }
  size_t pos() const { return pos_; }
  bool done() const { return pos_ == text_.size(); }

  // The first failure of digits or literal.
  Error error() const { return *error_; }
  Error cannotParse(size_t from, std::string_view elem) const {
    return Errorf("parsing time {}: cannot parse {} as {}", Quote(text_), Quote(text_.substr(from)),
                  Quote(elem));
  }
  Error outOfRange(std::string_view what) const {
    return Errorf("parsing time {}: {} out of range", Quote(text_), what);
  }
  Error extraText() const {
    return Errorf("parsing time {}: extra text: {}", Quote(text_), Quote(text_.substr(pos_)));
  }

 private:
  std::nullopt_t fail(std::string_view elem) {
    // pos_ has not moved past the failed element, so the message quotes the text from that
    // element's start.
    if (!error_) error_ = cannotParse(pos_, elem);
    return std::nullopt;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::optional<Error> error_;
};

// "YYYY-MM-DD" with the month checked; the day is checked by the caller once the rest is read.
Result<Date> readDate(LayoutReader& in) {
  auto year = in.digits(4, "2006");
  if (!year || !in.literal("-", "-")) return Fail(in.error());
  auto month = in.digits(2, "01");
  if (!month) return Fail(in.error());
  if (*month < 1 || *month > 12) return Fail(in.outOfRange("month"));
  if (!in.literal("-", "-")) return Fail(in.error());
  auto day = in.digits(2, "02");
  if (!day) return Fail(in.error());
  return Date{*year, *month, *day};
}

}  // namespace

Time Now() { return std::chrono::system_clock::now(); }

int64_t UnixNano(Time t) { return t.time_since_epoch().count(); }
int64_t UnixMilli(Time t) { return floorDiv(UnixNano(t), 1'000'000); }
int64_t Unix(Time t) { return floorDiv(UnixNano(t), kNanosPerSecond); }

Time FromUnixNano(int64_t ns) { return Time(std::chrono::nanoseconds(ns)); }
Time FromUnixMilli(int64_t ms) {
  // The remainder must be non-negative to match the floored seconds: -1 ms becomes second -1 plus
  // 999 ms.
  int64_t millis = ms % 1000;
  if (millis < 0) millis += 1000;
  return fromParts(floorDiv(ms, 1000), millis * 1'000'000);
}
Time FromUnix(int64_t s) { return fromParts(s, 0); }

std::string FormatRFC3339UTC(Time t) {
  if (t == Time{}) return std::string(kZeroTimeText);
  std::string out;
  appendDateTime(out, Unix(t));
  out.push_back('Z');
  return out;
}

std::string FormatRFC3339Nano(Time t) {
  if (t == Time{}) return std::string(kZeroTimeText);
  const int64_t seconds = Unix(t);
  int64_t nanos = UnixNano(t) - seconds * kNanosPerSecond;
  std::string out;
  appendDateTime(out, seconds);
  if (nanos != 0) {
    int width = 9;
    // Each dropped zero narrows the field: 5,000,000 becomes 5 with width 3 and prints as ".005".
    // Zero is excluded above, as this loop would not end on it.
    while (nanos % 10 == 0) {
      nanos /= 10;
      --width;
    }
    out.push_back('.');
    appendDigits(out, nanos, width);
  }
  out.push_back('Z');
  return out;
}

std::string FormatRFC3339Local(Time t) {
  if (t == Time{}) return std::string(kZeroTimeText);
  const int64_t seconds = Unix(t);
  const std::time_t as_time_t = static_cast<std::time_t>(seconds);
  std::tm local{};
  const int64_t offset = localtime_r(&as_time_t, &local) != nullptr ? local.tm_gmtoff : 0;
  std::string out;
  // Adding the offset turns the instant into wall-clock seconds, which appendDateTime splits
  // without knowing the zone.
  appendDateTime(out, seconds + offset);
  appendOffset(out, offset);
  return out;
}

Result<Time> ParseRFC3339(std::string_view text) {
  LayoutReader in(text);
  Result<Date> date = readDate(in);
  if (!date) return Fail(date.error());
  if (!in.literal("Tt", "T")) return Fail(in.error());

  auto hour = in.digits(2, "15");
  if (!hour) return Fail(in.error());
  if (*hour > 23) return Fail(in.outOfRange("hour"));
  if (!in.literal(":", ":")) return Fail(in.error());
  auto minute = in.digits(2, "04");
  if (!minute) return Fail(in.error());
  if (*minute > 59) return Fail(in.outOfRange("minute"));
  if (!in.literal(":", ":")) return Fail(in.error());
  auto second = in.digits(2, "05");
  if (!second) return Fail(in.error());
  if (*second > 59) return Fail(in.outOfRange("second"));

  int64_t nanos = 0;
  // A point with no digit after it is not consumed, so the zone check below reports it.
  if (in.at('.') && in.digitAt(1)) {
    in.skip(1);
    int64_t scale = 100'000'000;
    while (in.digitAt(0)) {
      // Digits past the ninth are below a nanosecond and do not count.
      nanos += scale * in.takeDigit();
      // ".12" adds 100,000,000 and 20,000,000. After the ninth digit scale reaches 0, so longer
      // fractions cannot overflow nanos.
      scale /= 10;
    }
  }

  int64_t offset_seconds = 0;
  if (in.at('Z')) {
    in.skip(1);
  } else {
    // The zone is one layout element: "+hh:mm" or "-hh:mm" as a whole.
    const size_t zone_start = in.pos();
    const bool west = in.at('-');
    if (!west && !in.at('+')) return Fail(in.cannotParse(zone_start, "Z07:00"));
    in.skip(1);
    auto oh = in.digits(2, "Z07:00");
    auto om = oh && in.literal(":", "Z07:00") ? in.digits(2, "Z07:00") : std::nullopt;
    // Quotes from the sign onwards, where in.error() would start at the part that failed.
    if (!om) return Fail(in.cannotParse(zone_start, "Z07:00"));
    if (*oh > 23 || *om > 59) return Fail(in.outOfRange("time zone offset"));
    offset_seconds = (*oh * 60 + *om) * 60;
    if (west) offset_seconds = -offset_seconds;
  }
  if (!in.done()) return Fail(in.extraText());
  // Checked after the extra text, so text with both faults reports the extra text.
  if (date->day < 1 || date->day > daysInMonth(date->year, date->month)) return Fail(in.outOfRange("day"));

  const int64_t seconds = daysFromCivil(date->year, date->month, date->day) * kSecondsPerDay +
                          *hour * 3600 + *minute * 60 + *second - offset_seconds;
  // The zero instant lies below the nanosecond range, so without this test fromParts would clamp
  // it to Time::min().
  if (seconds == kZeroTimeUnix && nanos == 0) return Time{};
  return fromParts(seconds, nanos);
}

Result<Date> ParseDate(std::string_view text) {
  LayoutReader in(text);
  Result<Date> date = readDate(in);
  if (!date) return Fail(date.error());
  if (!in.done()) return Fail(in.extraText());
  if (date->day < 1 || date->day > daysInMonth(date->year, date->month)) return Fail(in.outOfRange("day"));
  return *date;
}

std::string FormatDate(Date d) {
  std::string out;
  appendYear(out, d.year);
  out.push_back('-');
  appendDigits(out, d.month, 2);
  out.push_back('-');
  appendDigits(out, d.day, 2);
  return out;
}

Date LocalDate(Time t) {
  const std::time_t seconds = static_cast<std::time_t>(Unix(t));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return DateInOffset(t, 0);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Time LocalMidnight(Date d) {
  std::tm local{};
  local.tm_year = d.year - 1900;
  local.tm_mon = d.month - 1;
  local.tm_mday = d.day;
  // A negative value lets mktime decide whether daylight saving applies on that date.
  local.tm_isdst = -1;
  return FromUnix(static_cast<int64_t>(std::mktime(&local)));
}

Date AddDays(Date d, int days) { return toDate(civilFromDays(daysFromCivil(d.year, d.month, d.day) + days)); }

int64_t DaysBetween(Date a, Date b) {
  return daysFromCivil(b.year, b.month, b.day) - daysFromCivil(a.year, a.month, a.day);
}

Date DateInOffset(Time t, int minutes_west) {
  const int64_t wall = Unix(t) - static_cast<int64_t>(minutes_west) * 60;
  return toDate(civilFromDays(floorDiv(wall, kSecondsPerDay)));
}

Time MidnightInOffset(Date d, int minutes_west) {
  const int64_t midnight_utc = daysFromCivil(d.year, d.month, d.day) * kSecondsPerDay;
  // West is positive, so -480 puts midnight at 16:00 UTC on the day before; DateInOffset subtracts
  // the same offset to go back.
  return FromUnix(midnight_utc + static_cast<int64_t>(minutes_west) * 60);
}

}  // namespace tavoro::base
