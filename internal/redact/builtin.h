// The built-in secret patterns and what each stage puts in place of a match.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

#include "internal/redact/anchors.h"

namespace tavoro::redact {

// The pattern of a stage; for the private-key stage, the pattern of a complete block.
// Compiled once, on first use, and shared read-only by every thread.
const RE2& BuiltinPattern(Stage stage);
// A private-key begin boundary with everything after it, for blocks left without an end.
const RE2& UnterminatedPrivateKeyPattern();

// Appends the replacement of one match of the stage. A JSON member or pair whose value is empty or
// already masked is appended unchanged.
void RewriteMatch(Stage stage, std::string_view match, std::string& out);

}  // namespace tavoro::redact
