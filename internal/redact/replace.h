// Global replacement with a callback: every non-overlapping match, leftmost first, is handed to
// `rewrite`, which appends its replacement to the output. Only the whole match is asked for, so RE2
// answers from its DFA alone without a submatch pass.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavoro::redact {

// One replaced range of the text before the replacement, and the length of what took its place.
struct Edit {
  size_t start = 0;
  size_t end = 0;
  size_t replacement_size = 0;
};

// Builds the new text from the old one and the matches found in order, in `scratch`, which then
// takes the old text's buffer so the next stage writes into memory already in use.
class Rewriter {
 public:
  Rewriter(const std::string& text, std::string& scratch, size_t expected_matches = 0)
      : text_(text), out_(scratch) {
    out_.clear();
    edits_.reserve(expected_matches);
  }

  // Appends the replacement of text[start, end) that `rewrite(match, out)` produces.
  template <class Rewrite>
  void Replace(size_t start, size_t end, Rewrite&& rewrite) {
    if (edits_.empty()) out_.reserve(text_.size());
    out_.append(text_, copied_, start - copied_);
    const size_t before = out_.size();
    const std::string_view match(text_.data() + start, end - start);
    rewrite(match, out_);
    copied_ = end;
    const std::string_view replacement = std::string_view(out_).substr(before);
    if (replacement == match) return;
    // Only the bytes that changed count as edited, so what a later stage anchored in a kept name
    // (a key inside a pair's name, say) stays anchored.
    size_t kept_front = 0;
    while (kept_front < match.size() && kept_front < replacement.size() &&
           match[kept_front] == replacement[kept_front]) {
      ++kept_front;
    }
    size_t kept_back = 0;
    while (kept_back < match.size() - kept_front && kept_back < replacement.size() - kept_front &&
           match[match.size() - 1 - kept_back] == replacement[replacement.size() - 1 - kept_back]) {
      ++kept_back;
    }
    edits_.push_back({start + kept_front, end - kept_back, replacement.size() - kept_front - kept_back});
  }

  // Moves the result into text; false (text untouched) when nothing changed.
  bool Finish(std::string& text, std::vector<Edit>* edits) {
    if (edits_.empty()) return false;
    out_.append(text_, copied_, std::string::npos);
    text.swap(out_);
    if (edits != nullptr) *edits = std::move(edits_);
    return true;
  }

 private:
  const std::string& text_;
  std::string& out_;
  size_t copied_ = 0;
  std::vector<Edit> edits_;
};

// Replaces every match of re. An empty match is never replaced: it would only scatter markers
// through text that holds no secret. Returns false when the text did not change.
template <class Rewrite>
bool ReplaceMatches(std::string& text, std::string& scratch, const RE2& re, Rewrite&& rewrite,
                    std::vector<Edit>* edits = nullptr) {
  const re2::StringPiece input(text);
  re2::StringPiece match;
  Rewriter rewriter(text, scratch);
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t start = static_cast<size_t>(match.data() - text.data());
    const size_t end = start + match.size();
    if (end == start) {
      pos = start + 1;
      while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
      continue;
    }
    rewriter.Replace(start, end, rewrite);
    pos = end;
  }
  return rewriter.Finish(text, edits);
}

// Moves positions of the old text to the new one; positions inside a replaced range are dropped.
// Both lists are ascending.
void ShiftPositions(std::vector<size_t>& positions, const std::vector<Edit>& edits);

}  // namespace tavoro::redact
