#include "internal/parser/prompt_clean.h"

#include <re2/re2.h>

#include "internal/base/text.h"

namespace tavoro::parser {
namespace {

// Compiled on first use and shared read-only afterwards (RE2 matching is thread-safe).
const RE2& claudeNoiseBlocks() {
  static const RE2 re(
      R"((?is)<(?:local-command-caveat|local-command-stdout|system-reminder)(?:\s[^>]*)?>.*?</(?:local-command-caveat|local-command-stdout|system-reminder)>)");
  return re;
}
const RE2& claudeCommandBlocks() {
  static const RE2 re(
      R"((?is)<(?:command-name|command-message|command-args)(?:\s[^>]*)?>.*?</(?:command-name|command-message|command-args)>)");
  return re;
}
const RE2& antigravityMetadataBlocks() {
  static const RE2 re(R"((?is)<ADDITIONAL_METADATA>.*?</ADDITIONAL_METADATA>)");
  return re;
}
const RE2& antigravityUserRequest() {
  static const RE2 re(R"((?is)<USER_REQUEST>\s*(.*?)\s*</USER_REQUEST>)");
  return re;
}
const RE2& antigravityStrayTags() {
  static const RE2 re(R"((?i)</?(?:USER_REQUEST|ADDITIONAL_METADATA)>)");
  return re;
}
const RE2& workBuddyNoiseBlocks() {
  static const RE2 re(
      R"((?is)<(?:system-reminder|system_instruction|local-command-caveat|cb_summary)(?:\s[^>]*)?>.*?</(?:system-reminder|system_instruction|local-command-caveat|cb_summary)>)");
  return re;
}
const RE2& workBuddyUserQuery() {
  static const RE2 re(R"((?is)<user_query(?:\s[^>]*)?>\s*(.*?)\s*</user_query>)");
  return re;
}
const RE2& workBuddyQueryTags() {
  static const RE2 re(R"((?i)</?user_query(?:\s[^>]*)?>)");
  return re;
}

std::string removeAll(std::string text, const RE2& re) {
  RE2::GlobalReplace(&text, re, "");
  return text;
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// The first block's inner text when the pattern matches, else the text without stray tags.
std::string innerOrUntagged(const std::string& text, const RE2& block, const RE2& tags) {
  std::string inner;
  if (RE2::PartialMatch(text, block, &inner)) return trimmed(inner);
  return trimmed(removeAll(text, tags));
}

// Every pattern above starts at '<', and Claude's end at a closing tag: a text without the marker is
// only trimmed, and the hook then never compiles them (compiling costs more than reading a turn).
bool lacks(std::string_view text, std::string_view marker) { return text.find(marker) == std::string_view::npos; }

}  // namespace

std::string CleanClaudePrompt(std::string_view prompt) {
  if (lacks(prompt, "</")) return trimmed(prompt);
  std::string text = removeAll(std::string(prompt), claudeNoiseBlocks());
  if (base::TrimSpace(removeAll(text, claudeCommandBlocks())).empty()) return "";
  return trimmed(text);
}

std::string CleanAntigravityPrompt(std::string_view prompt) {
  if (lacks(prompt, "<")) return trimmed(prompt);
  std::string text = removeAll(std::string(prompt), antigravityMetadataBlocks());
  return innerOrUntagged(text, antigravityUserRequest(), antigravityStrayTags());
}

std::string CleanWorkBuddyPrompt(std::string_view prompt) {
  if (lacks(prompt, "<")) return trimmed(prompt);
  std::string text = removeAll(std::string(prompt), workBuddyNoiseBlocks());
  return innerOrUntagged(text, workBuddyUserQuery(), workBuddyQueryTags());
}

}  // namespace tavoro::parser
