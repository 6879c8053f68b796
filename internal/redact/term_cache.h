// Process-wide cache of compiled custom redaction terms.
#pragma once

#include <re2/re2.h>

#include <string>

namespace tavoro::redact {

// The compiled pattern stored under `key`, compiling `pattern` and storing it on a miss. Returns
// nullptr when the pattern does not compile; failures are not stored. Entries live as long as the
// process, so the pointer stays valid. Safe to call from any thread.
const RE2* CachedCustomRegexp(const std::string& key, const std::string& pattern);

}  // namespace tavoro::redact
