// Byte-level helpers shared by the json reader and writer: eight-byte scans and UTF-8 sequences.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavoro::base::json {

static_assert(std::endian::native == std::endian::little, "the byte scans read words little-endian");

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;
inline constexpr uint32_t kReplacement = 0xFFFD;

inline uint64_t Load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// High bit set in every byte of x equal to c. A byte above a match may be marked too, so only the
// lowest marked byte is exact, which is all the scans use.
inline uint64_t BytesEqual(uint64_t x, unsigned char c) {
  uint64_t y = x ^ (kOnes * c);
  return (y - kOnes) & ~y & kHighBits;
}

// High bit set in every byte below 0x20 (same caveat as BytesEqual) or at or above 0x80 (exact).
inline uint64_t ControlOrHighBytes(uint64_t x) { return ((x - kOnes * 0x20) & ~x & kHighBits) | (x & kHighBits); }

// Index of the lowest marked byte of a nonzero mask.
inline size_t FirstMarked(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)) >> 3; }

// High bit set in the bytes of x that end a run of plain string bytes: '"', '\\' and controls (same
// caveat as BytesEqual).
inline uint64_t StringStops(uint64_t x) {
  return BytesEqual(x, '"') | BytesEqual(x, '\\') | ((x - kOnes * 0x20) & ~x & kHighBits);
}

#if defined(__SSE2__)
// High bit set in the bytes of v that end a run of plain string bytes.
inline __m128i StringStops16(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return _mm_or_si128(_mm_or_si128(quote, backslash), _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
}
#endif

// The end of a run of plain string bytes, and a nonzero high when a byte of the run is not ASCII.
// Returned in registers: through a reference the mark would live in memory.
struct PlainRun {
  const char* stop;
  uint64_t high;
};

#if defined(__SSE2__)
// The run that ends at the first of the sixteen bytes v (read at q) that ends a run, its high
// marks added to high; stop is nullptr when none of them does.
[[gnu::always_inline]] inline PlainRun FirstStop16(const char* q, __m128i v, uint64_t high) {
  if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(StringStops16(v)))) {
    const int k = std::countr_zero(mask);
    return {q + k, high | (static_cast<unsigned>(_mm_movemask_epi8(v)) & ((1u << k) - 1))};
  }
  return {nullptr, high};
}
#endif

// ScanPlain after its first test, kept out of line: sixteen bytes at a time where the processor
// allows, 64 per test in long runs (a string can be a whole answer).
[[gnu::noinline]] inline PlainRun ScanPlainLong(const char* q, const char* end, uint64_t high) {
#if defined(__SSE2__)
  __m128i seen = _mm_setzero_si128();
  // Long keys and times end within the next sixteen bytes.
  if (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    if (const PlainRun run = FirstStop16(q, v, high); run.stop != nullptr) return run;
    seen = v;
    q += 16;
  }
  // Long runs go 64 bytes per test; the block with the stop is then searched 16 bytes at a time.
  while (end - q >= 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 48));
    const __m128i stops = _mm_or_si128(_mm_or_si128(StringStops16(a), StringStops16(b)),
                                       _mm_or_si128(StringStops16(c), StringStops16(d)));
    if (_mm_movemask_epi8(stops) != 0) break;
    seen = _mm_or_si128(seen, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    q += 64;
  }
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(StringStops16(v)))) {
      const int k = std::countr_zero(mask);
      high |= static_cast<unsigned>(_mm_movemask_epi8(seen)) |
              (static_cast<unsigned>(_mm_movemask_epi8(v)) & ((1u << k) - 1));
      return {q + k, high};
    }
    seen = _mm_or_si128(seen, v);
    q += 16;
  }
  high |= static_cast<unsigned>(_mm_movemask_epi8(seen));
#endif
  while (end - q >= 8) {
    const uint64_t x = Load8(q);
    if (const uint64_t stops = StringStops(x)) {
      const size_t k = FirstMarked(stops);
      if (k != 0) high |= x & kHighBits & (~uint64_t{0} >> (64 - 8 * k));
      return {q + k, high};
    }
    high |= x & kHighBits;
    q += 8;
  }
  while (q < end && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) {
    high |= static_cast<unsigned char>(*q) & 0x80;
    ++q;
  }
  return {q, high};
}

// The run of plain string bytes at q: it ends at a quote, a backslash or a control byte, or at end.
// Keys and most values end within their first sixteen bytes, tested here; longer runs go on in
// ScanPlainLong.
[[gnu::always_inline]] inline PlainRun ScanPlain(const char* q, const char* end) {
  uint64_t high = 0;
#if defined(__SSE2__)
  if (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    if (const PlainRun run = FirstStop16(q, v, high); run.stop != nullptr) return run;
    high = static_cast<unsigned>(_mm_movemask_epi8(v));
    q += 16;
  }
#endif
  return ScanPlainLong(q, end, high);
}

// Length of the valid UTF-8 sequence at p (first byte >= 0x80, p < end), or 0 when it is not valid:
// then only its first byte counts as bad, as Go decodes it.
inline int Utf8Length(const char* p, const char* end) {
  auto b = [p](int i) { return static_cast<unsigned char>(p[i]); };
  unsigned c = b(0);
  ptrdiff_t left = end - p;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return left >= 2 && (b(1) & 0xC0) == 0x80 ? 2 : 0;
  if (c < 0xF0) {
    if (left < 3) return 0;
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return b(1) >= lo && b(1) <= hi && (b(2) & 0xC0) == 0x80 ? 3 : 0;
  }
  if (c < 0xF5) {
    if (left < 4) return 0;
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return b(1) >= lo && b(1) <= hi && (b(2) & 0xC0) == 0x80 && (b(3) & 0xC0) == 0x80 ? 4 : 0;
  }
  return 0;
}

// The first byte of [p, end) that does not begin a valid UTF-8 sequence, or end; ASCII goes eight
// bytes at a time, and the ASCII bytes before a sequence are passed in one step.
inline const char* FirstInvalidUtf8(const char* p, const char* end) {
  while (p < end) {
    if (end - p >= 8) {
      const uint64_t high = Load8(p) & kHighBits;
      if (high == 0) {
        p += 8;
        continue;
      }
      p += FirstMarked(high);
    } else if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const int n = Utf8Length(p, end);
    if (n == 0) return p;
    p += n;
  }
  return end;
}

#if defined(__SSE2__)
// The lanes of the sixteen bytes v that may break UTF-8, given the bytes one, two and three places
// before each lane in p1, p2 and p3: a continuation byte where no sequence expects one or the
// reverse, a byte that begins no sequence, and the overlong, surrogate and too large forms. The test
// needs no branch (non-ASCII prose changes sequence length every few bytes). A sequence still open at
// the last lane is judged with the next sixteen bytes.
inline unsigned Utf8Breaks16(__m128i v, __m128i p1, __m128i p2, __m128i p3) {
  auto bytes = [](int b) { return _mm_set1_epi8(static_cast<char>(b)); };
  // Continuation bytes 0x80..0xBF are the signed bytes below -64.
  const __m128i continuation = _mm_cmplt_epi8(v, bytes(0xC0));
  // Nonzero where the byte one place back begins a sequence, two back one of three or four bytes,
  // three back one of four.
  const __m128i leads = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(p1, bytes(0xBF)), _mm_subs_epu8(p2, bytes(0xDF))),
                                     _mm_subs_epu8(p3, bytes(0xEF)));
  const __m128i expected = _mm_cmpgt_epi8(leads, _mm_setzero_si128());
  __m128i breaks = _mm_xor_si128(continuation, expected);
  breaks = _mm_or_si128(breaks, _mm_cmpeq_epi8(_mm_and_si128(v, bytes(0xFE)), bytes(0xC0)));  // C0, C1
  breaks = _mm_or_si128(breaks, _mm_cmpgt_epi8(_mm_subs_epu8(v, bytes(0xF4)), _mm_setzero_si128()));
  // The second byte's range after E0, ED, F0 and F4 (signed: 0xA0 is -96, 0x90 is -112).
  const __m128i overlong3 = _mm_and_si128(_mm_cmpeq_epi8(p1, bytes(0xE0)), _mm_cmplt_epi8(v, bytes(0xA0)));
  const __m128i surrogate = _mm_and_si128(_mm_cmpeq_epi8(p1, bytes(0xED)), _mm_cmpgt_epi8(v, bytes(0x9F)));
  const __m128i overlong4 = _mm_and_si128(_mm_cmpeq_epi8(p1, bytes(0xF0)), _mm_cmplt_epi8(v, bytes(0x90)));
  const __m128i too_large = _mm_and_si128(_mm_cmpeq_epi8(p1, bytes(0xF4)), _mm_cmpgt_epi8(v, bytes(0x8F)));
  breaks = _mm_or_si128(breaks, _mm_or_si128(_mm_or_si128(overlong3, surrogate), _mm_or_si128(overlong4, too_large)));
  return static_cast<unsigned>(_mm_movemask_epi8(breaks));
}

// Utf8Breaks16 for the sixteen bytes at q, the bytes before q taken from memory.
inline unsigned Utf8BreaksAt(const char* q, __m128i v) {
  return Utf8Breaks16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 2)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 3)));
}

// Utf8Breaks16 for sixteen bytes that begin a text: nothing before them is open.
inline unsigned Utf8BreaksFirst(__m128i v) {
  return Utf8Breaks16(v, _mm_slli_si128(v, 1), _mm_slli_si128(v, 2), _mm_slli_si128(v, 3));
}
#endif

// FirstInvalidUtf8(p, e), sixteen bytes at a time while no lane breaks; e is before end and its byte
// is ASCII (it ends the text). A block with a break, or too near the end of the input for a
// sixteen-byte read, is left to FirstInvalidUtf8.
inline const char* FirstInvalidUtf8Fast(const char* p, const char* e, const char* end) {
#if defined(__SSE2__)
  const char* q = p;
  if (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    unsigned breaks = Utf8BreaksFirst(v);
    // The lanes up to e's: e's byte breaks when a sequence is still open there.
    const ptrdiff_t left = e - q;
    if (left < 16) {
      if ((breaks & ((2u << left) - 1)) == 0) return e;
    } else if (breaks == 0) {
      for (q += 16; end - q >= 16; q += 16) {
        breaks = Utf8BreaksAt(q, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
        const ptrdiff_t rest = e - q;
        if (rest < 16) {
          if ((breaks & ((2u << rest) - 1)) == 0) return e;
          break;
        }
        if (breaks != 0) break;
      }
    }
  }
#else
  (void)end;
#endif
  return FirstInvalidUtf8(p, e);
}

// Writes r as UTF-8 at w (room for 4 bytes) and returns the end.
inline char* PutRune(char* w, uint32_t r) {
  if (r < 0x80) {
    *w++ = static_cast<char>(r);
  } else if (r < 0x800) {
    *w++ = static_cast<char>(0xC0 | (r >> 6));
    *w++ = static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (r >> 12));
    *w++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (r & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (r >> 18));
    *w++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (r & 0x3F));
  }
  return w;
}

inline void AppendRune(std::string& out, uint32_t r) {
  char buf[4];
  out.append(buf, PutRune(buf, r));
}

}  // namespace tavoro::base::json
