// Where seeds stand in a block, 64 positions at a time, for the kernel's
// seed placement and the induced seed sort alike.
#pragma once
#include <cstdint>

#include "sys/compiler.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZELK_SEED_BYTES_16 1
#endif

namespace help {

// Positions q0 .. q0 + m - 1 (m <= 64) as bits, bit j for q = q0 + j: set
// when s[q] > s[q + 1] and s[q] >= s[q - 1], that is, when q + 1 is a seed.
// Reads s[q0 - 1 .. q0 + m].
FORCE_INLINE uint64_t SeedBits(const uint8_t* s, int32_t q0, int32_t m) {
  uint64_t seeds = 0;
  for (int32_t j = 0; j < m; ++j) {
    const int32_t q = q0 + j;
    seeds |= static_cast<uint64_t>((s[q] > s[q + 1]) & (s[q] >= s[q - 1])) << j;
  }
  return seeds;
}

// SeedBits of 64 positions, reading s[q0 - 1 .. q0 + 64]. Where the machine
// compares 16 bytes at once, it takes a quarter of the time of the byte
// loop (a quarter off the seed placement on the kernel tar, half on
// period 3).
FORCE_INLINE uint64_t SeedBits64(const uint8_t* s, int32_t q0) {
#ifdef ZELK_SEED_BYTES_16
  uint64_t seeds = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const uint8_t* at = s + q0 + 16 * k;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
    // Unsigned bytes: x <= next when min(x, next) is x, x >= before when
    // max(x, before) is x.
    const __m128i notAbove = _mm_cmpeq_epi8(_mm_min_epu8(x, next), x);
    const __m128i notBelow = _mm_cmpeq_epi8(_mm_max_epu8(x, before), x);
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(notAbove, notBelow)));
    seeds |= static_cast<uint64_t>(mask) << (16 * k);
  }
  return seeds;
#else
  return SeedBits(s, q0, 64);
#endif
}

}  // namespace help
