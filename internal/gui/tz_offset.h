// The browser's time-zone offset given in a request's query.
#pragma once

#include <cstdint>
#include <optional>

#include "internal/base/http_server.h"

namespace tavoro::gui {

// The query's `tz_offset`, else its `tz_offset_min`: trimmed, a decimal integer of minutes west of
// UTC. A value that is not one counts as absent.
std::optional<int64_t> parseQueryTzOffset(const base::HttpServerRequest& request);

}  // namespace tavoro::gui
