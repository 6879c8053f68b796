/*
 * Folds whole 64-byte blocks into an eight-word SHA-256 state, with plain 32-bit arithmetic or
 * with the x86 SHA instructions. Both ways use the same kRound table and update the state in
 * place, so a message may be fed over several calls. FastestSha256Blocks asks HasSha256Extensions
 * and hands out the matching function. Setting the first state and padding the last block are left
 * to the caller.
 */
#include "internal/base/sha256_blocks.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tavoro::base {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256BlocksPortable(uint32_t state[8], const unsigned char* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Message words are big-endian: bytes 61 62 63 80 give 0x61626380. Each byte is widened
      // first, since a promoted int could overflow when shifted by 24.
      w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) | (uint32_t{p[4 * i + 2]} << 8) |
             uint32_t{p[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // For i = 16 this reads w[0], w[1], w[9] and w[14], so the words must be filled in rising
      // order. The sums wrap modulo 2^32, as the algorithm requires.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from h back to a so that each variable is read before it is overwritten; e
      // needs the old d.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__)

bool HasSha256Extensions() {
  static const bool present = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // The leaf 1 flags are taken out before the next query reuses the same variables for leaf 7.
    const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
  }();
  return present;
}

// Four rounds: the message words plus their round constants go through sha256rnds2 twice (two rounds
// each, the second on the upper half).
#define TAVORO_SHA_ROUNDS(msg, k_index)                                                       \
  do {                                                                                         \
    __m128i wk = _mm_add_epi32(msg, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[k_index]))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                              \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));                     \
  } while (0)

// The target attribute enables these instructions for this function alone, so the rest of the
// program can be built for processors without them.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksExtensions(uint32_t state[8], const unsigned char* p,
                                                                         size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // state as ABEF and CDGH, the order the instructions work in.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // Names list the lanes from highest to lowest: dcba has state[0] in its lowest lane. 0xb1 swaps
  // neighbours to give cdab, 0x1b reverses hgfe to efgh; then ab is joined with ef, and cd with
  // gh.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abef_saved = abef, cdgh_saved = cdgh;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byte_swap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), byte_swap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), byte_swap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), byte_swap);
    // The macro works on abef and cdgh by name. Each sha256rnds2 returns the new ABEF, and the old
    // ABEF serves as the new CDGH, so after two of them both variables hold their own halves
    // again.
    TAVORO_SHA_ROUNDS(m0, 0);
    TAVORO_SHA_ROUNDS(m1, 4);
    TAVORO_SHA_ROUNDS(m2, 8);
    TAVORO_SHA_ROUNDS(m3, 12);
    // Rounds 16 to 63: each new group of four words from the four before it.
    for (int k = 16; k < 64; k += 16) {
      // For k = 16, m0 holds words 0 to 3 and alignr picks words 9 to 12 from m2 and m3; msg1 and
      // msg2 add the s0 and s1 terms, giving words 16 to 19. They replace the oldest group, so the
      // four steps must keep this order.
      m0 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4)), m3);
      TAVORO_SHA_ROUNDS(m0, k);
      m1 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m1, m2), _mm_alignr_epi8(m0, m3, 4)), m0);
      TAVORO_SHA_ROUNDS(m1, k + 4);
      m2 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m2, m3), _mm_alignr_epi8(m1, m0, 4)), m1);
      TAVORO_SHA_ROUNDS(m2, k + 8);
      m3 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m3, m0), _mm_alignr_epi8(m2, m1, 4)), m2);
      TAVORO_SHA_ROUNDS(m3, k + 12);
    }
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
  }

  // Back from ABEF/CDGH to A..H.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#undef TAVORO_SHA_ROUNDS

#else

bool HasSha256Extensions() { return false; }
void Sha256BlocksExtensions(uint32_t state[8], const unsigned char* data, size_t blocks) {
  Sha256BlocksPortable(state, data, blocks);
}

#endif

Sha256BlockFunc FastestSha256Blocks() {
  // Set on the first call and kept, so later calls skip the choice.
  static const Sha256BlockFunc chosen = HasSha256Extensions() ? &Sha256BlocksExtensions : &Sha256BlocksPortable;
  return chosen;
}

}  // namespace tavoro::base
