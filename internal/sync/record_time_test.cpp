#include "internal/sync/record_time.h"

#include <gtest/gtest.h>

namespace tavoro::sync {
namespace {

TEST(ParseTimestamp, KeysAndForms) {
  const base::Time fallback = base::FromUnix(1700000000);
  struct Case {
    const char* record;
    std::string want;  // RFC 3339 nano in UTC
  };
  const Case cases[] = {
      {R"({"timestamp":"2026-01-01T10:00:00+08:00"})", "2026-01-01T02:00:00Z"},
      {R"({"timestamp":"2026-01-01T10:00:00.250Z"})", "2026-01-01T10:00:00.25Z"},
      {R"({"ts":1767225600123})", "2026-01-01T00:00:00.123Z"},
      {R"({"ts":1767225600})", "2026-01-01T00:00:00Z"},
      {R"({"ts":176722560,"time":1767225601})", "2026-01-01T00:00:01Z"},
      {R"({"timestamp":"garbage","created_at":1767225602})", "2026-01-01T00:00:02Z"},
      {R"({"timestamp":"  ","createdAt":"2026-02-03T04:05:06Z"})", "2026-02-03T04:05:06Z"},
      {R"({"created_at":1767225600123.9})", "2026-01-01T00:00:00.123Z"},
      {R"({"timestamp":"1767225600","ts":0})", "2023-11-14T22:13:20Z"},
      {R"({"timestamp":null,"created_at":-5})", "2023-11-14T22:13:20Z"},
      {R"({"other":1})", "2023-11-14T22:13:20Z"},
  };
  for (const Case& c : cases) {
    auto record = base::json::Parse(c.record);
    ASSERT_TRUE(record) << c.record;
    EXPECT_EQ(base::FormatRFC3339Nano(parseTimestamp(record->AsObject(), fallback)), c.want) << c.record;
  }
}

TEST(ParseTimestamp, ZeroFallbackStaysZero) {
  EXPECT_EQ(parseTimestamp(base::json::Object{}, base::Time{}), base::Time{});
}

}  // namespace
}  // namespace tavoro::sync
