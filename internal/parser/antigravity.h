// Antigravity hook calls: "PreInvocation" becomes a prompt event and "Stop" a turn event built from
// the new lines of the conversation's transcript, filed under the conversation's Antigravity project
// and, for a sub-agent, under the root conversation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/parser/parse.h"

namespace tavoro::parser {

// A repeated prompt within this window of the previous one is the same invocation again.
inline constexpr int64_t kAntigravityRepeatWindowMs = 15 * 60 * 1000;

base::Status parseAntigravity(std::string_view event_name, const base::json::Object& payload, base::Time now,
                              ParseResult& result, const ParseInput& input);

// Adds the tool names (once each) and the file paths named by a tool-call list; anything that is not
// a list adds nothing.
void ExtractAntigravityToolCalls(const base::json::Value& calls, std::vector<std::string>& tools,
                                 std::vector<std::string>& files);

}  // namespace tavoro::parser
