// Back-fill of the Codex threads that no rollout file of the window covered, from Codex's state
// and thread-history databases alone.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/parser/codex_meta.h"
#include "internal/sync/history.h"

namespace tavoro::sync {

using IDSet = std::set<std::string, std::less<>>;

// One session per thread that yielded events. Threads in `covered` were read from their rollouts;
// a non-empty `selected` keeps only the threads it names and the threads whose root it names.
std::vector<parsedSession> backfillCodexFromSQLiteFiltered(const parser::CodexMetadata* metadata, const IDSet& covered,
                                                           base::Time cutoff, const IDSet* selected,
                                                           const config::Config& settings);

// The first text that is not blank and not context Codex injected, trimmed; "" when none.
std::string firstNonBoilerplateCodexText(const std::vector<std::string>& texts);

}  // namespace tavoro::sync
