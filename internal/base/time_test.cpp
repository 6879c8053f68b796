#include "internal/base/time.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tavoro::base {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;

constexpr int64_t kBase = 1'767'323'045;  // 2026-01-02T03:04:05Z

// Runs a test in a named zone and puts the previous TZ back afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(FormatRFC3339, WholeSecondsAndTrimmedFractions) {
  struct Case {
    int64_t unix_nano;
    std::string utc, nano;
  };
  const Case cases[] = {
      {kBase * 1'000'000'000, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
      {kBase * 1'000'000'000 + 500'000'000, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.5Z"},
      {kBase * 1'000'000'000 + 120'000'000, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.12Z"},
      {kBase * 1'000'000'000 + 123'456'789, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.123456789Z"},
      {kBase * 1'000'000'000 + 999'999'999, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.999999999Z"},
      {kBase * 1'000'000'000 + 1'000, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.000001Z"},
      {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999999Z"},
      {951'782'400LL * 1'000'000'000, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {4'102'444'800LL * 1'000'000'000, "2100-01-01T00:00:00Z", "2100-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339UTC(FromUnixNano(c.unix_nano)), c.utc) << c.unix_nano;
    EXPECT_EQ(FormatRFC3339Nano(FromUnixNano(c.unix_nano)), c.nano) << c.unix_nano;
  }
}

TEST(ParseRFC3339, AcceptsFractionsOffsetsAndLowerT) {
  struct Case {
    std::string text;
    int64_t unix_nano;
  };
  const int64_t base = kBase * 1'000'000'000;
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", base},
      {"2026-01-02t03:04:05Z", base},
      {"2026-01-02T11:04:05+08:00", base},
      {"2026-01-01T22:04:05-05:00", base},
      {"2026-01-02T08:49:05+05:45", base},
      {"2026-01-02T03:04:05+00:00", base},
      {"2026-01-02T03:04:05-00:00", base},
      {"2026-01-02T03:04:05.5Z", base + 500'000'000},
      {"2026-01-02T03:04:05.123456789Z", base + 123'456'789},
      {"2026-01-02T03:04:05.1234567891234Z", base + 123'456'789},
      {"2026-01-02T03:04:05.000000001+00:00", base + 1},
      {"2026-01-02T05:34:05.25+02:30", base + 250'000'000},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T23:59:59Z", 1'709'251'199LL * 1'000'000'000},
  };
  for (const Case& c : cases) {
    Result<Time> got = ParseRFC3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(UnixNano(*got), c.unix_nano) << c.text;
  }
}

TEST(ParseRFC3339, RejectsMalformedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(parsing time "": cannot parse "" as "2006")"},
      {"garbage", R"(parsing time "garbage": cannot parse "garbage" as "2006")"},
      {"2026-01-02", R"(parsing time "2026-01-02": cannot parse "" as "T")"},
      {"2026-01-02 03:04:05Z", R"(parsing time "2026-01-02 03:04:05Z": cannot parse " 03:04:05Z" as "T")"},
      {"2026-1-02T03:04:05Z", R"(parsing time "2026-1-02T03:04:05Z": cannot parse "1-02T03:04:05Z" as "01")"},
      {"2026-13-02T03:04:05Z", R"(parsing time "2026-13-02T03:04:05Z": month out of range)"},
      {"2026-00-02T03:04:05Z", R"(parsing time "2026-00-02T03:04:05Z": month out of range)"},
      {"2026-02-29T03:04:05Z", R"(parsing time "2026-02-29T03:04:05Z": day out of range)"},
      {"2026-04-31T03:04:05Z", R"(parsing time "2026-04-31T03:04:05Z": day out of range)"},
      {"2026-01-00T03:04:05Z", R"(parsing time "2026-01-00T03:04:05Z": day out of range)"},
      {"2026-01-02T24:00:00Z", R"(parsing time "2026-01-02T24:00:00Z": hour out of range)"},
      {"2026-01-02T03:60:05Z", R"(parsing time "2026-01-02T03:60:05Z": minute out of range)"},
      {"2026-01-02T03:04:60Z", R"(parsing time "2026-01-02T03:04:60Z": second out of range)"},
      {"2026-01-02T03:04:05", R"(parsing time "2026-01-02T03:04:05": cannot parse "" as "Z07:00")"},
      {"2026-01-02T03:04:05.Z", R"(parsing time "2026-01-02T03:04:05.Z": cannot parse ".Z" as "Z07:00")"},
      {"2026-01-02T03:04:05z", R"(parsing time "2026-01-02T03:04:05z": cannot parse "z" as "Z07:00")"},
      {"2026-01-02T03:04:05+0800", R"(parsing time "2026-01-02T03:04:05+0800": cannot parse "+0800" as "Z07:00")"},
      {"2026-01-02T03:04:05+08", R"(parsing time "2026-01-02T03:04:05+08": cannot parse "+08" as "Z07:00")"},
      {"2026-01-02T03:04:05+24:00", R"(parsing time "2026-01-02T03:04:05+24:00": time zone offset out of range)"},
      {"2026-01-02T03:04:05+08:60", R"(parsing time "2026-01-02T03:04:05+08:60": time zone offset out of range)"},
      {"2026-01-02T03:04:05Zjunk", R"(parsing time "2026-01-02T03:04:05Zjunk": extra text: "junk")"},
      {"2026-01-02T03:04:05+08:00 ", R"(parsing time "2026-01-02T03:04:05+08:00 ": extra text: " ")"},
      {"2026-01-02T03:04:05\xFF", R"(parsing time "2026-01-02T03:04:05\xff": cannot parse "\xff" as "Z07:00")"},
  };
  for (const auto& [text, message] : cases) {
    Result<Time> got = ParseRFC3339(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST(ParseRFC3339, ZeroTimeAndOutOfRangeYears) {
  EXPECT_EQ(FormatRFC3339UTC(Time{}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(Time{}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ParseRFC3339("0001-01-01T00:00:00Z"), Time{});
  EXPECT_EQ(ParseRFC3339("0001-01-01T08:00:00+08:00"), Time{});
  EXPECT_EQ(ParseRFC3339("0001-01-01T00:00:00.5Z"), Time::min());
  EXPECT_EQ(ParseRFC3339("1500-06-01T00:00:00Z"), Time::min());
  EXPECT_EQ(ParseRFC3339("9999-12-31T23:59:59Z"), Time::max());
  EXPECT_EQ(ParseRFC3339("2262-04-11T23:47:16.854775807Z"), Time::max());
  EXPECT_EQ(UnixNano(*ParseRFC3339("2262-04-11T23:47:16.854775806Z")), std::numeric_limits<int64_t>::max() - 1);
}

TEST(ParseRFC3339, RoundTripsWhatTheFormattersWrite) {
  const int64_t instants[] = {0,
                              1,
                              -1,
                              kBase * 1'000'000'000 + 123'456'789,
                              kBase * 1'000'000'000 + 100,
                              -86'400LL * 1'000'000'000 * 365 * 50 + 7,  // 1920
                              2'147'483'648LL * 1'000'000'000 + 5,      // after 2038
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min() + 1'000'000'000};
  for (int64_t ns : instants) {
    const Time t = FromUnixNano(ns);
    if (t == Time{}) continue;  // the zero time has its own text, checked above
    EXPECT_EQ(ParseRFC3339(FormatRFC3339Nano(t)), t) << ns;
    EXPECT_EQ(ParseRFC3339(FormatRFC3339UTC(t)), FromUnix(Unix(t))) << ns;
  }
}

TEST_F(ZoneTest, FormatLocalCarriesTheZoneOffset) {
  struct Case {
    const char* zone;
    int64_t unix;
    std::string want;
  };
  const Case cases[] = {
      {"Asia/Shanghai", kBase, "2026-01-02T11:04:05+08:00"},
      {"America/New_York", kBase, "2026-01-01T22:04:05-05:00"},
      {"America/New_York", 1'751'371'200, "2025-07-01T08:00:00-04:00"},
      {"Asia/Kolkata", kBase, "2026-01-02T08:34:05+05:30"},
      {"America/St_Johns", kBase, "2026-01-01T23:34:05-03:30"},
      {"UTC", kBase, "2026-01-02T03:04:05Z"},
  };
  for (const Case& c : cases) {
    UseZone(c.zone);
    const Time t = FromUnix(c.unix) + nanoseconds(999'999'999);
    const std::string text = FormatRFC3339Local(t);
    EXPECT_EQ(text, c.want) << c.zone;
    EXPECT_EQ(ParseRFC3339(text), FromUnix(c.unix)) << c.zone;
  }
}

TEST(UnixUnits, RoundTowardsThePastAndSaturate) {
  EXPECT_EQ(Unix(FromUnixNano(-1)), -1);
  EXPECT_EQ(UnixMilli(FromUnixNano(-1)), -1);
  EXPECT_EQ(UnixMilli(FromUnixNano(1'999'999)), 1);
  EXPECT_EQ(Unix(FromUnixNano(1'999'999'999)), 1);
  EXPECT_EQ(UnixMilli(FromUnixMilli(1'767'323'045'123)), 1'767'323'045'123);
  EXPECT_EQ(UnixMilli(FromUnixMilli(-1'767'323'045'123)), -1'767'323'045'123);
  EXPECT_EQ(UnixNano(FromUnix(kBase)), kBase * 1'000'000'000);
  EXPECT_EQ(FromUnixMilli(std::numeric_limits<int64_t>::max()), Time::max());
  EXPECT_EQ(FromUnixMilli(std::numeric_limits<int64_t>::min()), Time::min());
  EXPECT_EQ(FromUnix(std::numeric_limits<int64_t>::max()), Time::max());
  EXPECT_EQ(FromUnix(-10'000'000'000), Time::min());
  EXPECT_EQ(FromUnix(0), Time{});
  EXPECT_LE(Now() - FromUnix(kBase), hours(24 * 365 * 100));
  EXPECT_GT(Now(), FromUnix(kBase - 86'400 * 365));
}

TEST(Dates, ParseAndFormat) {
  EXPECT_EQ(ParseDate("2026-03-08"), (Date{2026, 3, 8}));
  EXPECT_EQ(ParseDate("2024-02-29"), (Date{2024, 2, 29}));
  EXPECT_EQ(FormatDate({2026, 3, 8}), "2026-03-08");
  EXPECT_EQ(FormatDate({5, 1, 2}), "0005-01-02");
  const std::pair<std::string, std::string> errors[] = {
      {"2026-02-29", R"(parsing time "2026-02-29": day out of range)"},
      {"1900-02-29", R"(parsing time "1900-02-29": day out of range)"},
      {"2026-13-01", R"(parsing time "2026-13-01": month out of range)"},
      {"2026-3-08", R"(parsing time "2026-3-08": cannot parse "3-08" as "01")"},
      {"2026-03-08T00:00:00Z", R"(parsing time "2026-03-08T00:00:00Z": extra text: "T00:00:00Z")"},
      {"", R"(parsing time "": cannot parse "" as "2006")"},
  };
  for (const auto& [text, message] : errors) {
    Result<Date> got = ParseDate(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST(Dates, AddDaysAndDaysBetweenCountCivilDays) {
  struct Case {
    Date from;
    int days;
    Date want;
  };
  const Case cases[] = {
      {{2024, 2, 28}, 1, {2024, 2, 29}},   {{2023, 2, 28}, 1, {2023, 3, 1}},
      {{2025, 12, 31}, 1, {2026, 1, 1}},   {{2026, 1, 1}, -1, {2025, 12, 31}},
      {{2000, 3, 1}, -1, {2000, 2, 29}},   {{1900, 3, 1}, -1, {1900, 2, 28}},
      {{2026, 1, 31}, 30, {2026, 3, 2}},   {{1970, 1, 1}, 20'000, {2024, 10, 4}},
      {{1970, 1, 1}, -1, {1969, 12, 31}},  {{2026, 1, 31}, 0, {2026, 1, 31}},
      {{2026, 2, 31}, 0, {2026, 3, 3}},  // an impossible day carries into the next month
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddDays(c.from, c.days), c.want) << FormatDate(c.from) << " + " << c.days;
    if (c.from.day <= 28) {
      EXPECT_EQ(DaysBetween(c.from, c.want), c.days) << FormatDate(c.from);
    }
  }
  EXPECT_EQ(DaysBetween({2025, 3, 1}, {2025, 4, 1}), 31);
  EXPECT_EQ(DaysBetween({2025, 4, 1}, {2025, 3, 1}), -31);
  EXPECT_EQ(DaysBetween({2024, 1, 1}, {2025, 1, 1}), 366);
  EXPECT_EQ(DaysBetween({2025, 1, 1}, {2026, 1, 1}), 365);
}

TEST_F(ZoneTest, LocalMidnightsAcrossNewYorkDaylightSaving) {
  UseZone("America/New_York");
  EXPECT_EQ(LocalMidnight({2025, 3, 9}), FromUnix(1'741'496'400));  // 05:00Z, before the change
  EXPECT_EQ(LocalMidnight({2025, 3, 10}) - LocalMidnight({2025, 3, 9}), hours(23));
  EXPECT_EQ(LocalMidnight({2025, 11, 3}) - LocalMidnight({2025, 11, 2}), hours(25));
  // 47 hours apart, still two days.
  const Time before = LocalMidnight({2025, 3, 8});
  const Time after = LocalMidnight({2025, 3, 10});
  EXPECT_EQ(after - before, hours(47));
  EXPECT_EQ(DaysBetween(LocalDate(before), LocalDate(after)), 2);

  EXPECT_EQ(LocalDate(FromUnix(1'741'496'400 - 1)), (Date{2025, 3, 8}));
  EXPECT_EQ(LocalDate(FromUnix(1'741'496'400)), (Date{2025, 3, 9}));
  for (Date d{2025, 1, 1}; d <= Date{2025, 12, 31}; d = AddDays(d, 1)) {
    const Time midnight = LocalMidnight(d);
    ASSERT_EQ(LocalDate(midnight), d) << FormatDate(d);
    ASSERT_EQ(LocalDate(midnight - nanoseconds(1)), AddDays(d, -1)) << FormatDate(d);
    const auto length = LocalMidnight(AddDays(d, 1)) - midnight;
    ASSERT_TRUE(length == hours(23) || length == hours(24) || length == hours(25)) << FormatDate(d);
  }
}

TEST_F(ZoneTest, LocalMidnightsInShanghai) {
  UseZone("Asia/Shanghai");
  EXPECT_EQ(LocalMidnight({2026, 1, 2}), FromUnix(1'767'283'200));  // 2026-01-01T16:00:00Z
  EXPECT_EQ(LocalDate(FromUnix(1'767'283'200)), (Date{2026, 1, 2}));
  EXPECT_EQ(LocalDate(FromUnix(1'767'283'200 - 1)), (Date{2026, 1, 1}));
  // China kept daylight-saving time from 1986 to 1991.
  EXPECT_EQ(LocalMidnight({1988, 4, 18}) - LocalMidnight({1988, 4, 17}), hours(23));
  EXPECT_EQ(LocalMidnight({1988, 9, 12}) - LocalMidnight({1988, 9, 11}), hours(25));
  EXPECT_EQ(FormatRFC3339Local(LocalMidnight({1988, 6, 1})), "1988-06-01T00:00:00+09:00");
  EXPECT_EQ(DaysBetween(LocalDate(LocalMidnight({1988, 4, 1})), LocalDate(LocalMidnight({1988, 10, 1}))), 183);
}

TEST(FixedOffset, MinutesWestOfUTC) {
  const Time t = FromUnix(1'767'285'000);  // 2026-01-01T16:30:00Z
  EXPECT_EQ(DateInOffset(t, -480), (Date{2026, 1, 2}));  // UTC+8
  EXPECT_EQ(DateInOffset(t, 0), (Date{2026, 1, 1}));
  EXPECT_EQ(DateInOffset(t, 300), (Date{2026, 1, 1}));  // UTC-5
  EXPECT_EQ(DateInOffset(t, -450), (Date{2026, 1, 2}));  // exactly midnight at UTC+7:30
  EXPECT_EQ(DateInOffset(t, -449), (Date{2026, 1, 1}));
  EXPECT_EQ(DateInOffset(FromUnix(-1), 0), (Date{1969, 12, 31}));
  EXPECT_EQ(MidnightInOffset({2026, 1, 2}, -480), FromUnix(1'767'283'200));
  EXPECT_EQ(MidnightInOffset({2026, 1, 2}, 300), FromUnix(1'767'330'000));
  for (int minutes_west : {-840, -480, -345, 0, 210, 300, 720}) {
    for (Date d{2025, 12, 25}; d <= Date{2026, 1, 5}; d = AddDays(d, 1)) {
      const Time midnight = MidnightInOffset(d, minutes_west);
      EXPECT_EQ(DateInOffset(midnight, minutes_west), d) << minutes_west;
      EXPECT_EQ(DateInOffset(midnight - nanoseconds(1), minutes_west), AddDays(d, -1)) << minutes_west;
      EXPECT_EQ(MidnightInOffset(AddDays(d, 1), minutes_west) - midnight, hours(24));
    }
  }
}

}  // namespace
}  // namespace tavoro::base
