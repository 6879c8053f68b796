/*
 * Walks UTF-8 text from one code point to the next, with validSequenceLength as the one judge of
 * what is well formed. decodeValid turns an accepted sequence into its number, and DecodeRune
 * joins the two and moves the caller's index. The functions that return string_view give parts of
 * the caller's bytes, which must outlive the result; those that return std::string build a new
 * text. Printability, lower case and folding come from the unicode tables.
 */
#include "internal/base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/base/unicode_tables.h"

namespace tavoro::base {
namespace {

// Also what a correctly encoded U+FFFD decodes to. Code that must tell it from an invalid byte,
// such as Quote or EqualFold, asks validSequenceLength instead of DecodeRune.
constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence starting at s[i], or 0 when the byte there starts none.
size_t validSequenceLength(std::string_view s, size_t i) {
  // Requires i < s.size().
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to 0 together with stray
  // continuation bytes and 0xF5 and above.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Checked before any further byte is read: E2 82 at the end of s is two bytes where three are
  // needed, so it counts as invalid.
  if (s.size() - i < n) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (!isContinuation(static_cast<unsigned char>(s[i + k]))) return 0;
  }
  return n;
}

// n must be the non-zero result of validSequenceLength for the same i, as nothing is checked here
// and 0 would be read as four bytes. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
char32_t decodeValid(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The code point that ends at s[end-1] and where it starts; an invalid last byte stands alone.
char32_t decodeLastRune(std::string_view s, size_t end, size_t& start) {
  // Requires end > 0. The walk back takes at most three steps, since a sequence has at most four
  // bytes.
  size_t lead = end - 1;
  while (lead > 0 && end - lead < 4 && isContinuation(static_cast<unsigned char>(s[lead]))) --lead;
  size_t n = validSequenceLength(s, lead);
  // The sequence found must end exactly at end. In "a" followed by 0x80 the walk reaches the "a",
  // whose length 1 stops short of end, so 0x80 is taken alone.
  if (n != 0 && lead + n == end) {
    start = lead;
    return decodeValid(s, lead, n);
  }
  start = end - 1;
  return kReplacement;
}

// An invalid byte in cutset decodes to U+FFFD and so matches every invalid byte of the text, and a
// real U+FFFD too. An empty cutset matches nothing.
bool cutsetHas(std::string_view cutset, char32_t r) {
  for (size_t i = 0; i < cutset.size();) {
    if (DecodeRune(cutset, i) == r) return true;
  }
  return false;
}

template <class Pred>
std::string_view trimLeft(std::string_view s, Pred drop) {
  size_t i = 0;
  while (i < s.size()) {
    // Decoding moves a copy of the index, so i still stands before the first code point that is
    // kept.
    size_t next = i;
    if (!drop(DecodeRune(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

template <class Pred>
std::string_view trimRight(std::string_view s, Pred drop) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = 0;
    if (!drop(decodeLastRune(s, end, start))) break;
    end = start;
  }
  return s.substr(0, end);
}

// Writes exactly the given number of digits, highest first, with leading zeros: 7 in four digits
// is 0007. Bits above that width are dropped.
void appendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

void appendQuotedRune(std::string& out, char32_t r) {
  // Tested before IsPrint, which would otherwise let a printable quote or backslash through
  // unescaped.
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (unicode::IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

// A printable ASCII byte is a whole code point and no space: most texts end in one on both sides.
bool plainASCII(char c) { return c > 0x20 && c < 0x7F; }

}  // namespace

bool IsSpace(char32_t r) {
  if (r <= 0xFF) return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0;
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

// Moves i by at least one byte whatever it finds, which is what ends the loops that call it.
char32_t DecodeRune(std::string_view s, size_t& i) {
  size_t n = validSequenceLength(s, i);
  if (n == 0) {
    ++i;
    return kReplacement;
  }
  char32_t r = decodeValid(s, i, n);
  i += n;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so the branches below see only values that UTF-8 can
  // encode.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string_view TrimLeftSpace(std::string_view s) {
  if (!s.empty() && plainASCII(s.front())) return s;
  return trimLeft(s, IsSpace);
}

std::string_view TrimRightSpace(std::string_view s) {
  // An ASCII byte is never part of a longer sequence, so the last byte can be judged without
  // looking for a lead byte.
  if (!s.empty() && plainASCII(s.back())) return s;
  return trimRight(s, IsSpace);
}
std::string_view TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

std::string_view TrimLeftChars(std::string_view s, std::string_view cutset) {
  return trimLeft(s, [cutset](char32_t r) { return cutsetHas(cutset, r); });
}

std::string_view TrimChars(std::string_view s, std::string_view cutset) {
  auto in_cutset = [cutset](char32_t r) { return cutsetHas(cutset, r); };
  return trimRight(trimLeft(s, in_cutset), in_cutset);
}

// In "a  b" the first space closes the field at 0, the second finds none open, and "b" opens one
// at 3 that is closed after the loop.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  size_t start = std::string_view::npos;  // start of the field being read
  while (i < s.size()) {
    // Kept because DecodeRune moves i past the white space, while the field must end before it.
    size_t at = i;
    bool space = IsSpace(DecodeRune(s, i));
    if (space && start != std::string_view::npos) {
      fields.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) fields.push_back(s.substr(start));
  return fields;
}

namespace {

// The white space among ASCII bytes.
bool asciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The words of s joined by one space, in one pass, stopping once the result holds n code points.
std::string collapse(std::string_view s, size_t n, size_t room) {
  std::string out;
  out.reserve(room);
  size_t count = 0;
  bool gap = false;  // white space seen since the last word byte
  for (size_t i = 0; i < s.size() && count < n;) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t next = i;
    // An ASCII byte is stepped over and tested directly; other bytes are decoded, and an invalid
    // one counts as a word byte and is copied as it is.
    const bool space = c < 0x80 ? (++next, asciiSpace(c)) : IsSpace(DecodeRune(s, next));
    if (space) {
      gap = true;
      i = next;
      continue;
    }
    // The space is written only once another word follows, so white space at either end leaves no
    // trace.
    if (gap && !out.empty()) {
      out.push_back(' ');
      // The joining space counts too: "a b" with n = 2 gives "a ", the same as cutting the
      // collapsed text.
      if (++count == n) break;
    }
    gap = false;
    // This code point and the plain ASCII word bytes after it go in one copy.
    ++count;
    // Each byte taken here is one code point, so count rises with next and the copy cannot pass
    // the limit.
    while (next < s.size() && count < n) {
      const unsigned char d = static_cast<unsigned char>(s[next]);
      if (d >= 0x80 || asciiSpace(d)) break;
      ++next;
      ++count;
    }
    out.append(s.data() + i, next - i);
    i = next;
  }
  return out;
}

}  // namespace

std::string CollapseSpace(std::string_view s) { return collapse(s, std::string_view::npos, s.size()); }

std::string CollapseSpaceCut(std::string_view s, size_t n) {
  // n code points take at most 4 * n bytes, and the result is never longer than s, so the smaller
  // of the two is reserved.
  std::string out = collapse(s, n, std::min(s.size(), 4 * n));
  // Cuts are kept in long-lived records: no room is left over from the estimate.
  if (out.capacity() - out.size() > 32) out.shrink_to_fit();
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  // Handled apart because find matches an empty sep at once and start would never advance. An
  // empty s gives no pieces here.
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      size_t at = i;
      DecodeRune(s, i);
      pieces.push_back(s.substr(at, i - at));
    }
    return pieces;
  }
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    pieces.push_back(s.substr(start, at - start));
  }
  // Runs even when no separator was found or s ends in one: ",a," gives "", "a" and "".
  pieces.push_back(s.substr(start));
  return pieces;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) DecodeRune(s, i);
  return n;
}

std::string_view CutRunes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;  // no code point is shorter than a byte
  size_t i = 0;
  size_t count = 0;
  while (count < n && i < s.size()) {
    // Eight ASCII bytes are eight code points: taken at once.
    if (n - count >= 8 && s.size() - i >= 8) {
      uint64_t word;
      // Copied with memcpy because s.data() + i need not be aligned for a uint64_t.
      std::memcpy(&word, s.data() + i, sizeof word);
      // The mask tests the top bit of each byte, so byte order does not matter. With n = 10 and 12
      // ASCII bytes, one jump takes 8 and two single steps take the rest.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        count += 8;
        continue;
      }
    }
    DecodeRune(s, i);
    ++count;
  }
  return s.substr(0, i);
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = validSequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  // A first estimate only: an invalid byte grows from one byte to three.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = validSequenceLength(s, i);
    if (n == 0) {
      AppendRune(out, kReplacement);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    // Validity is asked first so that the raw byte is still at hand: 0xFF is written as \xff, not
    // as U+FFFD.
    size_t n = validSequenceLength(s, i);
    if (n == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    appendQuotedRune(out, decodeValid(s, i, n));
    i += n;
  }
  out.push_back('"');
  return out;
}

// Bytes of 0x80 and above are left alone, so multi-byte sequences stay intact.
std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out;
  // A lower-case form may need more or fewer bytes than the original, so the result is built anew
  // and not changed in place.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = validSequenceLength(s, i);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    AppendRune(out, unicode::ToLower(decodeValid(s, i, n)));
    i += n;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Two indexes are needed because matching code points can differ in length: "K" is one byte,
  // U+212A three.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t na = validSequenceLength(a, i);
    size_t nb = validSequenceLength(b, j);
    if (na == 0 || nb == 0) {
      // If only one side is invalid the lengths differ; if both are, the raw bytes must be the
      // same.
      if (na != nb || a[i] != b[j]) return false;
      ++i;
      ++j;
      continue;
    }
    if (unicode::Fold(decodeValid(a, i, na)) != unicode::Fold(decodeValid(b, j, nb))) return false;
    i += na;
    j += nb;
  }
  // Both must be used up, so "ab" does not equal "abc".
  return i == a.size() && j == b.size();
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t count = RuneCount(s);
  // The test also keeps the unsigned subtraction from wrapping when s is wider than width.
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty from would match again and again without moving start.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  // The search goes on in s, not in out, so inserted text is not replaced again: "aaa" with "aa"
  // to "a" gives "aa".
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace tavoro::base
