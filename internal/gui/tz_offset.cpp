#include "internal/gui/tz_offset.h"

#include <string>

#include "internal/base/text.h"
#include "internal/gui/query_values.h"

namespace tavoro::gui {

std::optional<int64_t> parseQueryTzOffset(const base::HttpServerRequest& request) {
  std::string raw = request.Query("tz_offset");
  if (base::TrimSpace(raw).empty()) raw = request.Query("tz_offset_min");
  return parseDecimal(raw);
}

}  // namespace tavoro::gui
