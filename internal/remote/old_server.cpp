#include "internal/remote/old_server.h"

#include <algorithm>

#include "internal/base/text.h"

namespace tavoro::remote {

namespace {

constexpr int64_t kMaxFallbackDays = 365;
constexpr int64_t kDefaultFallbackDays = 30;
// Real zones lie within 14 hours of UTC; a wild offset from a page must not overflow the clock.
constexpr int64_t kMaxOffsetMinutes = 24 * 60;

// Whole days from `from` to `to`, cut toward zero. Taken in floating point: a date far outside the
// clock's range is held at its end, and subtracting those ends in nanoseconds would overflow.
int64_t wholeDays(base::Time from, base::Time to) {
  using Hours = std::chrono::duration<double, std::ratio<3600>>;
  const double hours = Hours(to.time_since_epoch()).count() - Hours(from.time_since_epoch()).count();
  return static_cast<int64_t>(hours / 24);
}

}  // namespace

int64_t deriveFallbackDays(int64_t days, std::string_view start_date, std::string_view end_date, base::Time now) {
  if (days > 0) return std::min(days, kMaxFallbackDays);
  auto start = base::ParseDate(base::TrimSpace(start_date));
  if (!start) return kDefaultFallbackDays;
  const base::Time start_midnight = base::LocalMidnight(*start);
  int64_t n = wholeDays(start_midnight, now) + 2;
  if (auto end = base::ParseDate(base::TrimSpace(end_date))) {
    n = std::max(n, wholeDays(start_midnight, base::LocalMidnight(*end)) + 1);
  }
  return std::clamp<int64_t>(n, 1, kMaxFallbackDays);
}

bool matchesSessionDateWindow(std::string_view start_date, std::string_view end_date, std::optional<int64_t> tz_offset,
                              const RemoteSession& session) {
  if (start_date.empty() && end_date.empty()) return true;
  std::string_view activity = base::TrimSpace(session.LastActivityAt);
  if (activity.empty()) activity = base::TrimSpace(session.FirstActivityAt);
  if (activity.empty()) return false;
  std::string date;
  if (auto at = base::ParseRFC3339(activity)) {
    if (tz_offset) {
      const auto minutes_west = std::clamp(*tz_offset, -kMaxOffsetMinutes, kMaxOffsetMinutes);
      date = base::FormatDate(base::DateInOffset(*at, static_cast<int>(minutes_west)));
    } else {
      date = base::FormatDate(base::LocalDate(*at));
    }
  } else if (activity.size() >= 10) {
    date = std::string(activity.substr(0, 10));
  } else {
    return false;
  }
  return (start_date.empty() || date >= start_date) && (end_date.empty() || date <= end_date);
}

bool matchesSessionAgent(std::string_view agent, const RemoteSession& session) {
  if (base::EqualFold(session.AgentType, agent)) return true;
  if (!session.AgentsUsed) return false;
  return std::any_of(session.AgentsUsed->begin(), session.AgentsUsed->end(),
                     [agent](const std::string& used) { return base::EqualFold(used, agent); });
}

}  // namespace tavoro::remote
