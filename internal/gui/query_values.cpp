#include "internal/gui/query_values.h"

#include <charconv>
#include <string>

#include "internal/base/text.h"

namespace tavoro::gui {

std::optional<int64_t> parseDecimal(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int64_t queryInt(const base::HttpServerRequest& request, std::string_view key) {
  return parseDecimal(request.Query(key)).value_or(0);
}

bool queryFlag(const base::HttpServerRequest& request, std::string_view key) {
  const std::string value = base::ToLowerASCII(base::TrimSpace(request.Query(key)));
  return value == "1" || value == "true";
}

}  // namespace tavoro::gui
