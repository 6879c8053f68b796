// Where the built-in patterns can possibly match. One pass over the text finds, for every stage,
// the bytes that each of its matches must contain (a hyphen after "sk", a colon after a secret-looking
// name, ...), so patterns run only there and ordinary prompts pass without any pattern run.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tavoro::redact {

// The built-in stages in the order they run.
enum Stage : size_t {
  kStagePrivateKey,  // anchor: the "-" after "PRIVATE KEY"
  kStageBearer,      // anchor: the "b" of "bearer" in any ASCII case
  kStageAnthropic,   // anchor: the "-" of "sk-ant-"
  kStageOpenAI,      // anchor: the "-" of "sk-"
  kStageGoogle,      // anchor: the "A" of "AIza"
  kStageGitHub,      // anchor: the "_" of "gh[pousr]_" or the first "_" of "github_pat_"
  kStageSlack,       // anchor: the "-" of "xox[baprs]-"
  kStageAWS,         // anchor: the "A" of "AKIA"
  kStageJSONMember,  // anchor: the ":" after a quoted secret-looking name and white space
  kStageKeyValue,    // anchor: the ":" or "=" after a secret-looking name and white space
  // Shapes the vendor list above misses, run after it.
  kStageURLPassword,  // anchor: the ":" of "://"
  kStageJWT,          // anchor: the "y" of "eyJ"
  kStageKeyNameJSON,  // anchor: the ":" after a quoted name ending in access_key or secret_key
  kStageKeyNamePair,  // anchor: the ":" or "=" after a name ending in access_key or secret_key
  kStageLiveKey,      // anchor: the first "_" of "sk_live_" or "rk_live_"
  kStageCount,
};

// Anchor positions per stage, ascending. A stage without anchors cannot match.
using Anchors = std::array<std::vector<size_t>, kStageCount>;

Anchors FindAnchors(std::string_view text);

// The position at which a match of `stage` holding the anchor at `anchor` would begin in `text`, or
// npos when none can (the private-key stage has no fixed start and always gives npos).
size_t MatchStart(Stage stage, std::string_view text, size_t anchor);

}  // namespace tavoro::redact
