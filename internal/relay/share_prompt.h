// The MCP prompt of a relay: the text a recipient pastes into a coding agent so that the agent
// fetches the relay from the server's MCP endpoint. The console completes the server's address in it
// and never writes the user's API key into it.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::relay {

// The start of the server's personal API keys, shown in the key placeholder.
inline constexpr std::string_view kPersonalTokenPrefix = "tvk_";

// A blank prompt stays as it is. A prompt that already holds a configuration block gets its address
// and key placeholders filled in; any other gets the block of the interface language, a blank line
// and the trimmed prompt. The key is always the placeholder.
std::string enrichShareMCPPrompt(std::string_view prompt, std::string_view server_url);

}  // namespace tavoro::relay
