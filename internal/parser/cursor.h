// Cursor hook calls: the payload's conversation, prompt or reply, completed from the new lines of the
// JSON-lines transcript when one is given.
#pragma once

#include <string_view>

#include "internal/base/json.h"
#include "internal/parser/parse.h"

namespace tavoro::parser {

base::Status parseCursor(std::string_view event_name, const base::json::Object& payload, base::Time now,
                         ParseResult& result, const ParseInput& input);

}  // namespace tavoro::parser
