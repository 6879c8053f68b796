// Byte-level text tests that decide cheaply whether a pattern run can be skipped.
#pragma once

#include <string_view>

namespace tavoro::redact {

inline char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// s holds `lower` at `at`, ASCII letters compared without regard to case.
inline bool EqualFoldASCIIAt(std::string_view s, size_t at, std::string_view lower) {
  if (at > s.size() || lower.size() > s.size() - at) return false;
  for (size_t k = 0; k < lower.size(); ++k) {
    if (LowerASCII(s[at + k]) != lower[k]) return false;
  }
  return true;
}

// True when text contains lower_needle with ASCII letters compared without regard to case.
// An empty needle is always found.
bool ContainsFoldASCII(std::string_view text, std::string_view lower_needle);

// True when every byte is below 0x80.
bool IsASCII(std::string_view text);

}  // namespace tavoro::redact
