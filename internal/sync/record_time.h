// The time of one transcript record, whichever key and form the agent wrote it in.
#pragma once

#include "internal/base/json.h"
#include "internal/base/time.h"

namespace tavoro::sync {

// The first of "timestamp", "created_at", "createdAt", "time", "ts" that reads as RFC 3339 text or as
// Unix milliseconds (>= 1e12) or seconds (>= 1e9); else the fallback. UTC either way.
base::Time parseTimestamp(const base::json::Object& record, base::Time fallback);

}  // namespace tavoro::sync
