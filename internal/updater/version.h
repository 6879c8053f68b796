// Release version strings: "v1.2.10", "1.3.0-beta" (pre-release and build parts are ignored).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavoro::updater {

// The numbers of a version; an empty or non-numeric part counts as 0.
std::vector<int64_t> parseSemverParts(std::string_view version);
// 1 when a is newer, -1 when older, 0 when equal (missing numbers count as 0).
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace tavoro::updater
