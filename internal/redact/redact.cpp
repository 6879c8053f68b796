#include "internal/redact/redact.h"

#include <re2/re2.h>

#include "internal/redact/anchors.h"
#include "internal/redact/builtin.h"
#include "internal/redact/replace.h"

namespace tavoro::redact {
namespace {

// Runs the stage's pattern only where its anchors say a match can begin. Every match holds an
// anchor and begins where MatchStart puts it, and those starts ascend with the anchors, so this finds
// the same matches as a scan of the whole text.
bool replaceAtAnchors(std::string& text, std::string& scratch, Stage stage,
                      const std::vector<size_t>& anchors, std::vector<Edit>& edits) {
  const RE2& re = BuiltinPattern(stage);
  const re2::StringPiece input(text);
  re2::StringPiece match;
  Rewriter rewriter(text, scratch, anchors.size());
  size_t next = 0;
  for (const size_t anchor : anchors) {
    const size_t start = MatchStart(stage, text, anchor);
    if (start == std::string_view::npos || start < next) continue;
    if (!re.Match(input, start, text.size(), RE2::ANCHOR_START, &match, 1) || match.empty()) continue;
    next = start + match.size();
    rewriter.Replace(start, next, [&](std::string_view m, std::string& out) { RewriteMatch(stage, m, out); });
  }
  return rewriter.Finish(text, &edits);
}

}  // namespace

std::string Text(std::string_view input) {
  std::string text(input);
  if (text.empty()) return text;
  Anchors anchors = FindAnchors(text);
  std::vector<Edit> edits;
  std::string scratch;
  // After a stage has changed the text, the later stages' anchors move with it.
  auto shiftLaterAnchors = [&](Stage done) {
    for (size_t later = done + 1; later < kStageCount; ++later) ShiftPositions(anchors[later], edits);
  };
  if (!anchors[kStagePrivateKey].empty()) {
    auto mask = [](std::string_view m, std::string& out) { RewriteMatch(kStagePrivateKey, m, out); };
    if (ReplaceMatches(text, scratch, BuiltinPattern(kStagePrivateKey), mask, &edits)) {
      shiftLaterAnchors(kStagePrivateKey);
    }
    // A block left without its end boundary is masked to the end of the text.
    if (text.find("PRIVATE KEY-----") != std::string::npos &&
        ReplaceMatches(text, scratch, UnterminatedPrivateKeyPattern(), mask, &edits)) {
      shiftLaterAnchors(kStagePrivateKey);
    }
  }
  for (size_t s = kStageBearer; s < kStageCount; ++s) {
    const Stage stage = static_cast<Stage>(s);
    if (!anchors[stage].empty() && replaceAtAnchors(text, scratch, stage, anchors[stage], edits)) {
      shiftLaterAnchors(stage);
    }
  }
  return text;
}

}  // namespace tavoro::redact
