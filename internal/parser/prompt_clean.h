// Strip the scaffolding that agents wrap around what the user typed.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::parser {

// Drops caveat, command-output and system-reminder blocks; a prompt that is only a slash command
// (command-name/-message/-args blocks) gives "".
std::string CleanClaudePrompt(std::string_view prompt);

// The inner text of the first USER_REQUEST block, without ADDITIONAL_METADATA blocks.
std::string CleanAntigravityPrompt(std::string_view prompt);

// The inner text of the first user_query block, without system and summary blocks.
std::string CleanWorkBuddyPrompt(std::string_view prompt);

}  // namespace tavoro::parser
