/*
 * Redacts a list of custom terms from what Text returns, one term after another, so a later term
 * also sees the markers that earlier ones put in.
 */
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/redact/ascii.h"
#include "internal/redact/redact.h"
#include "internal/redact/replace.h"
#include "internal/redact/term_cache.h"

namespace tavoro::redact {
namespace {

void applyPattern(std::string& text, const RE2* re) {
  if (re == nullptr) return;
  std::string scratch;
  ReplaceMatches(text, scratch, *re, [](std::string_view, std::string& out) { out.append(kRedacted); });
}

void applyTerm(std::string& text, std::string_view raw_term) {
  const std::string_view term = base::TrimSpace(raw_term);
  if (term.empty()) return;
  if (term.starts_with("re:")) {
    const std::string pattern(base::TrimSpace(term.substr(3)));
    if (pattern.empty()) return;
    applyPattern(text, CachedCustomRegexp("re:" + pattern, pattern));
    return;
  }
  // Spares an ASCII term that does not occur in the text the compile and the cache entry.
  if (IsASCII(term) && !ContainsFoldASCII(text, base::ToLowerASCII(term))) return;
  const std::string literal(term);
  // The key prefixes keep the regexp a.b and the literal a.b apart, since they compile to
  // different patterns.
  applyPattern(text, CachedCustomRegexp("lit:" + literal, "(?i)" + RE2::QuoteMeta(literal)));
}

}  // namespace

std::string TextWithTerms(std::string_view input, const std::vector<std::string>& terms) {
  std::string text = Text(input);
  if (text.empty()) return text;
  for (const std::string& term : terms) applyTerm(text, term);
  return text;
}

}  // namespace tavoro::redact
