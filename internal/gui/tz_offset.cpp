#include "internal/gui/tz_offset.h"

#include <charconv>
#include <string>

#include "internal/base/text.h"

namespace tavoro::gui {

namespace {

std::optional<int64_t> decimal(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> parseQueryTzOffset(const base::HttpServerRequest& request) {
  std::string raw = request.Query("tz_offset");
  if (base::TrimSpace(raw).empty()) raw = request.Query("tz_offset_min");
  return decimal(raw);
}

}  // namespace tavoro::gui
