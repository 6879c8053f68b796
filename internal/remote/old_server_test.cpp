#include "internal/remote/old_server.h"

#include <gtest/gtest.h>

namespace tavoro::remote {
namespace {

base::Time localNoon(std::string_view date) {
  return base::LocalMidnight(base::ParseDate(date).value()) + std::chrono::hours(12);
}

TEST(OldServerTest, FallbackDaysCoverTheWindow) {
  // June: no daylight-saving change anywhere near the window.
  const base::Time now = localNoon("2026-06-20");
  struct Case {
    int64_t days;
    std::string start, end;
    int64_t want;
  };
  const Case cases[] = {
      {5, "", "", 5},
      {400, "", "", 365},
      {0, "", "", 30},
      {0, "2026-02-30", "", 30},
      {0, "2026-06-10", "2026-06-20", 12},  // 10.5 days to now, plus 2
      {0, "2026-06-10", "", 12},
      {0, "2026-06-10", "2026-07-15", 36},  // the end lies further away than now
      {0, "2026-06-25", "", 1},             // a start in the future still asks for a day
      {0, "2020-01-01", "", 365},
      {0, " 2026-06-19 ", "garbage", 3},
      // Dates far outside the clock's range clamp instead of overflowing.
      {0, "0001-01-01", "", 365},
      {0, "0001-01-01", "9999-12-31", 365},
      {0, "9999-12-31", "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deriveFallbackDays(c.days, c.start, c.end, now), c.want) << c.days << " " << c.start << " " << c.end;
  }
}

TEST(OldServerTest, DateWindow) {
  struct Case {
    std::string start, end;
    std::optional<int64_t> offset;
    std::string last, first;
    bool want;
  };
  const Case cases[] = {
      {"", "", std::nullopt, "", "", true},
      {"2026-03-02", "", -480, "2026-03-01T23:30:00Z", "", true},
      {"2026-03-02", "", 0, "2026-03-01T23:30:00Z", "", false},
      {"", "2026-03-01", 0, "2026-03-01T23:30:00.123Z", "", true},
      {"2026-03-01", "2026-03-01", 300, "2026-03-02T02:00:00Z", "", true},  // five hours west of UTC
      {"2026-03-01", "", 0, "", "2026-03-05T00:00:00Z", true},              // the first activity stands in
      {"2026-03-01", "", 0, "", "", false},
      {"2026-03-01", "2026-03-03", 0, "2026-03-02 soon", "", true},  // not RFC 3339: its first 10 bytes
      {"2026-03-01", "", 0, "2026", "", false},
  };
  for (const Case& c : cases) {
    RemoteSession s;
    s.LastActivityAt = c.last;
    s.FirstActivityAt = c.first;
    EXPECT_EQ(matchesSessionDateWindow(c.start, c.end, c.offset, s), c.want) << c.last << c.first << " " << c.start;
  }
}

TEST(OldServerTest, AgentMatchesTheMainOrAnyUsedAgentIgnoringCase) {
  RemoteSession s;
  s.AgentType = "Claude-Code";
  EXPECT_TRUE(matchesSessionAgent("claude-code", s));
  EXPECT_FALSE(matchesSessionAgent("codex", s));
  s.AgentsUsed = std::vector<std::string>{"cursor", "CODEX"};
  EXPECT_TRUE(matchesSessionAgent("codex", s));
}

}  // namespace
}  // namespace tavoro::remote
