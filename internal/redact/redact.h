// Masking of secrets in prompts and answers before they leave the machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavoro::redact {

inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kRedactedPrivateKey = "[REDACTED_PRIVATE_KEY]";
inline constexpr std::string_view kRedactedBearer = "Bearer [REDACTED]";

// Masks private-key blocks, bearer tokens, well-known vendor keys and tokens, and secret-looking
// JSON members and key=value pairs. Never fails.
std::string Text(std::string_view text);

// Text, then the user's custom terms in order: "re:<pattern>" is a regular expression, anything else
// a literal matched without regard to case. A pattern that does not compile is skipped.
std::string TextWithTerms(std::string_view text, const std::vector<std::string>& terms);

}  // namespace tavoro::redact
