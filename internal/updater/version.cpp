/*
 * Turns version text into a list of numbers and compares two such lists from the left, where the
 * first difference decides.
 */
#include "internal/updater/version.h"

#include <charconv>

#include "internal/base/text.h"

namespace tavoro::updater {

std::vector<int64_t> parseSemverParts(std::string_view version) {
  std::string_view v = base::TrimSpace(version);
  if (v.starts_with('v')) v.remove_prefix(1);
  if (v.starts_with('V')) v.remove_prefix(1);
  // With neither sign present find_first_of gives npos, and substr then keeps the whole text.
  v = v.substr(0, v.find_first_of("-+"));
  std::vector<int64_t> parts;
  if (v.empty()) return parts;
  for (std::string_view piece : base::Split(v, ".")) {
    piece = base::TrimSpace(piece);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // The whole piece must be a number: "3rc" stops early and becomes 0, as does a value too large
    // for int64_t.
    if (ec != std::errc() || end != piece.data() + piece.size()) n = 0;
    parts.push_back(n);
  }
  return parts;
}

int CompareVersions(std::string_view a, std::string_view b) {
  const std::vector<int64_t> pa = parseSemverParts(a), pb = parseSemverParts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const int64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace tavoro::updater
