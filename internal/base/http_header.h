// Header lists shared by the HTTP client and server: names as sent, order kept, lookup ignoring
// ASCII letter case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavoro::base {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of name, or nullptr.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);

// True when name is a valid header field name (an HTTP token).
bool ValidHeaderName(std::string_view name);
// True when value holds no CR, LF or NUL (no header injection).
bool ValidHeaderValue(std::string_view value);

}  // namespace tavoro::base
