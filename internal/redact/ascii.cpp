#include "internal/redact/ascii.h"

namespace tavoro::redact {

bool ContainsFoldASCII(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.empty()) return true;
  if (lower_needle.size() > text.size()) return false;
  const char first = lower_needle[0];
  const char first_upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - ('a' - 'A')) : first;
  const size_t last_start = text.size() - lower_needle.size();
  for (size_t i = 0; i <= last_start; ++i) {
    const char c = text[i];
    if ((c == first || c == first_upper) && EqualFoldASCIIAt(text, i, lower_needle)) return true;
  }
  return false;
}

bool IsASCII(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace tavoro::redact
