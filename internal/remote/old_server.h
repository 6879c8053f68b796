// Helpers of the session calls' fallback for an older server (v0.1.0), which offers only the list of
// the user's own sessions and a project timeline: the filters are applied on this side.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/base/time.h"
#include "internal/remote/session_records.h"

namespace tavoro::remote {

// How many days of the user's sessions to ask the older server for, 1 to 365: the asked days, else
// enough to cover the window from the start date to now and to the end date, else 30.
int64_t deriveFallbackDays(int64_t days, std::string_view start_date, std::string_view end_date, base::Time now);

// The session's latest activity (else its first) falls on a date within [start, end], dated in the
// zone `tz_offset` minutes west of UTC, or the local zone without one. Empty bounds are open.
bool matchesSessionDateWindow(std::string_view start_date, std::string_view end_date, std::optional<int64_t> tz_offset,
                              const RemoteSession& session);

// The session's agent or one of the agents it used is `agent`, ignoring case.
bool matchesSessionAgent(std::string_view agent, const RemoteSession& session);

}  // namespace tavoro::remote
