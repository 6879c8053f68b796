// Codex hook calls: a prompt event from the payload alone, a turn event from the payload and the
// part of the thread's rollout file written since the previous turn. Sub-agent turns are filed
// under the root thread of their tree.
#pragma once

#include <string_view>

#include "internal/base/json.h"
#include "internal/parser/parse.h"

namespace tavoro::parser {

// Never fails: whatever cannot be read (rollout, metadata, state) leaves the event with less.
base::Status parseCodex(std::string_view event_name, const base::json::Object& payload, base::Time now,
                        ParseResult& result, const ParseInput& input);

}  // namespace tavoro::parser
