// The text of Codex messages, and the context Codex injects into a conversation that the user never
// typed.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json.h"

namespace tavoro::parser {

// True for instructions, environment context and similar blocks that Codex adds as user messages
// (recognised by their opening, in any letter case, after leading white space).
bool IsCodexInjectedBoilerplate(std::string_view text);

// A content list's "text" or "output_text" parts joined by line feeds, or a text value itself;
// trimmed. Anything else (also nullptr) gives "".
std::string ExtractCodexMessageText(const base::json::Value* content);

}  // namespace tavoro::parser
