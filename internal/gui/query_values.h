// Reading a route's query parameters: the first value of a parameter counts, an absent one is "".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/base/http_server.h"

namespace tavoro::gui {

// The trimmed text as a decimal integer (a leading "+" or "-" allowed); nothing for anything else.
std::optional<int64_t> parseDecimal(std::string_view text);

// The parameter as an integer; a value that is not one counts as 0.
int64_t queryInt(const base::HttpServerRequest& request, std::string_view key);

// True when the trimmed value is "1" or "true" in any letter case.
bool queryFlag(const base::HttpServerRequest& request, std::string_view key);

}  // namespace tavoro::gui
