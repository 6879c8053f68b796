/*
 * Turns Codex message content into plain text and tells from the opening of a text whether it is
 * an injected block. The two functions don't call each other and keep no state, so a caller may
 * use either one alone and in any order.
 */
#include "internal/parser/codex_text.h"

#include <array>

#include "internal/base/text.h"
#include "internal/parser/extract.h"

namespace tavoro::parser {

namespace {

// Entries must be lower case, since they are compared with a lower-cased head; one with a capital
// letter would never match.
constexpr std::array<std::string_view, 9> kInjectedPrefixes = {
    "# agents.md instructions", "<environment_context>", "<permissions instructions>",
    "<instructions>",           "<skills_instructions>", "<collaboration_mode>",
    "<app-context>",            "<user_instructions>",   "<turn_aborted>",
};
// Longer than every prefix, so lower-casing this much of a message is enough to compare.
constexpr size_t kPrefixRunes = 32;

}  // namespace

bool IsCodexInjectedBoilerplate(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return false;
  const std::string head = base::ToLower(base::CutRunes(trimmed, kPrefixRunes));
  for (std::string_view prefix : kInjectedPrefixes) {
    if (head.starts_with(prefix)) return true;
  }
  return false;
}

std::string ExtractCodexMessageText(const base::json::Value* content) {
  if (content == nullptr) return "";
  if (content->IsString()) return std::string(base::TrimSpace(content->AsString()));
  if (!content->IsArray()) return "";
  std::string joined;
  bool first = true;
  for (const base::json::Value& part : content->AsArray()) {
    if (!part.IsObject()) continue;
    std::string piece = FirstStr(&part.AsObject(), {"text", "output_text"});
    if (piece.empty()) continue;
    // The separator depends on an earlier kept piece, not on the position in the list, so skipped
    // parts leave no blank lines.
    if (!first) joined += '\n';
    joined += piece;
    first = false;
  }
  return std::string(base::TrimSpace(joined));
}

}  // namespace tavoro::parser
