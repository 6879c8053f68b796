#include "internal/redact/anchors.h"

#include <cstring>

#include "internal/redact/ascii.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavoro::redact {
namespace {

constexpr bool oneOf(char c, std::string_view set) {
  for (char x : set) {
    if (c == x) return true;
  }
  return false;
}

bool equalAt(std::string_view s, size_t at, std::string_view word) {
  return at <= s.size() && word.size() <= s.size() - at &&
         std::memcmp(s.data() + at, word.data(), word.size()) == 0;
}

// The patterns' \s: tab, line feed, form feed, carriage return, space.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t skipSpaceBack(std::string_view s, size_t end) {
  while (end > 0 && isPatternSpace(s[end - 1])) --end;
  return end;
}

size_t skipWordBack(std::string_view s, size_t end) {
  while (end > 0 && isWordByte(s[end - 1])) --end;
  return end;
}

// The text before `end` ends with a name tail the secret patterns accept (ASCII case ignored).
bool endsWithSecretKeyword(std::string_view s, size_t end) {
  // Every keyword ends in one of these letters; most names are turned away here.
  if (end == 0 || !oneOf(LowerASCII(s[end - 1]), "ntdly")) return false;
  auto endsAt = [&](size_t at, std::string_view lower) {
    return at >= lower.size() && EqualFoldASCIIAt(s, at - lower.size(), lower);
  };
  if (endsAt(end, "token") || endsAt(end, "secret") || endsAt(end, "password") || endsAt(end, "passwd") ||
      endsAt(end, "credential")) {
    return true;
  }
  if (!endsAt(end, "key")) return false;
  size_t before = end - 3;
  if (before > 0 && s[before - 1] == '_') --before;
  return endsAt(before, "api") || endsAt(before, "private");
}

// The text before `end` ends with access_key or secret_key (the underscore optional, ASCII case ignored).
bool endsWithKeyName(std::string_view s, size_t end) {
  if (end < 3 || !EqualFoldASCIIAt(s, end - 3, "key")) return false;
  size_t before = end - 3;
  if (before > 0 && s[before - 1] == '_') --before;
  return before >= 6 && (EqualFoldASCIIAt(s, before - 6, "access") || EqualFoldASCIIAt(s, before - 6, "secret"));
}

bool isSchemeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
         c == '-';
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void addAnchors(std::string_view s, size_t i, Anchors& out) {
  switch (s[i]) {
    case '-':
      if (i >= 11 && equalAt(s, i - 11, "PRIVATE KEY")) out[kStagePrivateKey].push_back(i);
      if (i >= 2 && s[i - 2] == 's' && s[i - 1] == 'k') {
        out[kStageOpenAI].push_back(i);
        if (equalAt(s, i + 1, "ant-")) out[kStageAnthropic].push_back(i);
      }
      if (i >= 4 && equalAt(s, i - 4, "xox") && oneOf(s[i - 1], "baprs")) out[kStageSlack].push_back(i);
      return;
    case '_':
      if (i >= 2 && s[i - 1] == 'k' && (s[i - 2] == 's' || s[i - 2] == 'r') && equalAt(s, i + 1, "live_")) {
        out[kStageLiveKey].push_back(i);
      }
      if ((i >= 3 && s[i - 3] == 'g' && s[i - 2] == 'h' && oneOf(s[i - 1], "pousr")) ||
          (i >= 6 && equalAt(s, i - 6, "github") && equalAt(s, i + 1, "pat_"))) {
        out[kStageGitHub].push_back(i);
      }
      return;
    case 'b':
    case 'B':
      if (i + 1 < s.size() && LowerASCII(s[i + 1]) == 'e' && EqualFoldASCIIAt(s, i, "bearer")) {
        out[kStageBearer].push_back(i);
      }
      return;
    case 'A':
      if (i + 1 >= s.size() || (s[i + 1] != 'I' && s[i + 1] != 'K')) return;
      if (equalAt(s, i, "AIza")) out[kStageGoogle].push_back(i);
      if (equalAt(s, i, "AKIA")) out[kStageAWS].push_back(i);
      return;
    case 'y':
      if (i >= 1 && s[i - 1] == 'e' && i + 1 < s.size() && s[i + 1] == 'J') out[kStageJWT].push_back(i);
      return;
    case ':':
    case '=': {
      if (s[i] == ':' && equalAt(s, i + 1, "//")) out[kStageURLPassword].push_back(i);
      const size_t name_end = skipSpaceBack(s, i);
      if (endsWithSecretKeyword(s, name_end)) out[kStageKeyValue].push_back(i);
      if (endsWithKeyName(s, name_end)) out[kStageKeyNamePair].push_back(i);
      if (s[i] == ':' && name_end > 0 && s[name_end - 1] == '"') {
        if (endsWithSecretKeyword(s, name_end - 1)) out[kStageJSONMember].push_back(i);
        if (endsWithKeyName(s, name_end - 1)) out[kStageKeyNameJSON].push_back(i);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

#if defined(__SSE2__)
namespace {

inline __m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

template <char... Cs>
inline __m128i eqAny(__m128i v) {
  __m128i hit = _mm_setzero_si128();
  ((hit = _mm_or_si128(hit, eq(v, Cs))), ...);
  return hit;
}

// Bits of the sixteen bytes at p that addAnchors could accept, judged by each byte and its
// neighbours: "be" of "bearer" in any case, "AI" or "AK", "yJ", ":/", and a hyphen, underscore, colon
// or equals sign whose previous byte can end what comes before it in a pattern. p[-1] and p[16] must
// be readable.
inline unsigned candidateMask(const char* p) {
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i dash_or_under = eqAny<'-', '_'>(cur);
  const __m128i separator = eqAny<':', '='>(cur);
  const __m128i punctuation = _mm_or_si128(dash_or_under, separator);
  __m128i hit = _mm_and_si128(eq(_mm_or_si128(cur, case_bit), 'b'), eq(_mm_or_si128(next, case_bit), 'e'));
  hit = _mm_or_si128(hit, _mm_and_si128(eq(cur, 'A'), eqAny<'I', 'K'>(next)));
  hit = _mm_or_si128(hit, _mm_and_si128(eq(cur, 'y'), eq(next, 'J')));
  hit = _mm_or_si128(hit, _mm_and_si128(eq(cur, ':'), eq(next, '/')));
  if (_mm_movemask_epi8(punctuation) == 0) return static_cast<unsigned>(_mm_movemask_epi8(hit));

  const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
  // "sk-", "KEY-", "xox[baprs]-", "gh[pousr]_", "github_".
  hit = _mm_or_si128(hit,
                     _mm_and_si128(dash_or_under, eqAny<'k', 'b', 'a', 'p', 'r', 's', 'o', 'u', 'Y'>(prev)));
  // White space, a closing quote or the last letter of a keyword.
  const __m128i before_separator = _mm_or_si128(eqAny<' ', '\t', '\n', '\f', '\r', '"'>(prev),
                                                eqAny<'n', 't', 'd', 'l', 'y'>(_mm_or_si128(prev, case_bit)));
  hit = _mm_or_si128(hit, _mm_and_si128(separator, before_separator));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

}  // namespace
#endif

Anchors FindAnchors(std::string_view text) {
  Anchors found;
  size_t i = 0;
  const size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 18) {
    addAnchors(text, 0, found);
    for (i = 1; i + 17 <= n; i += 16) {
      for (unsigned mask = candidateMask(text.data() + i); mask != 0; mask &= mask - 1) {
        addAnchors(text, i + static_cast<size_t>(__builtin_ctz(mask)), found);
      }
    }
  }
#endif
  for (; i < n; ++i) addAnchors(text, i, found);
  return found;
}

size_t MatchStart(Stage stage, std::string_view s, size_t anchor) {
  constexpr size_t npos = std::string_view::npos;
  auto back = [&](size_t by) { return anchor >= by ? anchor - by : npos; };
  switch (stage) {
    case kStageBearer:
    case kStageGoogle:
    case kStageAWS:
      return anchor;
    case kStageAnthropic:
    case kStageOpenAI:
      return back(2);
    case kStageSlack:
      return back(4);
    case kStageGitHub:
      return equalAt(s, back(6), "github") ? back(6) : back(3);
    case kStageJSONMember: {
      // The opening quote of the name that ends right before the closing quote.
      const size_t close = skipSpaceBack(s, anchor);
      if (close == 0 || s[close - 1] != '"') return npos;
      const size_t name = skipWordBack(s, close - 1);
      return name > 0 && s[name - 1] == '"' ? name - 1 : npos;
    }
    case kStageKeyValue:
    case kStageKeyNamePair: {
      const size_t name_end = skipSpaceBack(s, anchor);
      const size_t name = skipWordBack(s, name_end);
      return name < name_end ? name : npos;
    }
    case kStageKeyNameJSON:
      return MatchStart(kStageJSONMember, s, anchor);
    case kStageURLPassword: {
      // The first letter of the scheme that starts a word.
      size_t start = anchor;
      while (start > 0 && isSchemeByte(s[start - 1])) --start;
      for (; start < anchor; ++start) {
        if (isLetter(s[start]) && (start == 0 || !isWordByte(s[start - 1]))) return start;
      }
      return npos;
    }
    case kStageJWT:
      return back(1);
    case kStageLiveKey:
      return back(2);
    case kStagePrivateKey:
    case kStageCount:
      break;
  }
  return npos;
}

}  // namespace tavoro::redact
