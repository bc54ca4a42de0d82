// Internals of the sorting kernel shared between its two source files and
// its unit tests. Nothing outside src/help and tests/help includes this.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "help/help.h"
#include "sys/compiler.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZELK_WORDS_16 1
#endif

// One learnt repeat: the bytes of the lower-side word addresses
// top - span ... top equal the bytes gap higher, and below the stretch the
// higher side is the greater when sign is 1. Every comparison between a word
// y of the stretch and y + gap therefore has the same answer. Entry 0 is the
// block's base entry (top = -5, span = n), never a learnt fact.
struct RepEntry {
  int32_t top;
  int32_t span;
  int32_t gap;
  int32_t sign;
  // A byte address y with s[y] != s[y + gap], found when the stretch could
  // not be lengthened over it (kNoMiss: none known). Facts about the block's
  // bytes alone: they hold while the entry keeps its gap, whatever its top.
  int32_t miss = kNoMiss;
  static constexpr int32_t kNoMiss = INT32_MIN;
  // 2^64 / gap rounded up, modulo 2^64 (0 for gap 1, and while gap is not
  // above 0): a distance g is a multiple of gap exactly when g * div, taken
  // modulo 2^64, is at most div - 1, which is cheaper than a division (see
  // multiple_of in deep.cpp).
  uint64_t div = 0;
};

// One group of the periodic solver: members positions first, first + period,
// ... (members of them), probe = solver depth + first.
struct GroupRec {
  int32_t probe;
  int32_t members;
  int32_t first;
  uint32_t sign_place;  // sign in bits 0-1, 1-based place in the group order in bits 2-31
};

constexpr int32_t kMaxReps = 80;  // learnt entries the repeat table holds

// An entry of a wide range that sort_range partitions from a lookahead (see
// sort.cpp): position v stands at slot pos, and its context agrees with the
// lookahead's reference for `step` words from the lookahead's first word on,
// then differs, smaller when less is 1.
struct WideEntry {
  int32_t v;
  int32_t pos;
  int32_t step;
  int32_t less;
};
// The most entries one lookahead may follow (a power of two: the partition
// step collects them in a ring of this size).
constexpr int32_t kWideMax = 1024;

// The classified partition (see sort.cpp) takes ranges of at most this many
// entries: its scratch, nine bytes an entry, stays within the core's second
// level cache. Wider ranges keep the partition loop.
constexpr int32_t kClassMax = 1 << 16;
// Scratch of the classified partition: the entries of the range as they
// stood, their classes (0 smaller than the pivot, 1 equal, 2 greater) and
// the places of the entries that the partition takes from the back.
struct PartScratch {
  int32_t buf[kClassMax];
  int32_t back[kClassMax + 1];
  uint8_t cls[kClassMax];
};

// Module-wide state of the kernel, one copy per thread: two threads may
// sort two blocks at once, each in its own state. begin_block sets the block
// fields and resets the repeat table; alloc_groups owns grp and gorder (of
// the calling thread; free_groups frees them); the working values of isab
// and magnito live here because chain_reps and the sort comparators read
// them. constinit: zero start values, so a thread's copy needs no set-up
// call and no access goes through an initialisation check.
struct HelpState {
  const uint8_t* s = nullptr;  // first byte of the block being sorted (borrowed)
  int32_t* sa = nullptr;       // the transform's index array (borrowed)
  int32_t n = 0;
  int32_t block = 0;           // the run's block size (begin_block)

  RepEntry rep[kMaxReps + 1] = {};
  int32_t nrep = 0;
  // isab's working values: the higher address, the address down to which
  // the higher side is compared directly, the entry a chain picked, and the
  // sign the chain search is following.
  int32_t target = 0;
  int32_t reach = 0;
  int32_t reach_low = 0;  // lowest higher-side address the best chain covers
  int32_t pick = 0;
  int32_t sign_test = 0;
  int32_t chain_calls = 0;  // chain_reps calls left for this comparison

  GroupRec* grp = nullptr;    // maxgr + 1 records, record 0 unused
  int32_t* gorder = nullptr;  // maxgr group numbers
  int32_t maxgr = 0;
  // magnito's working values. declined_period is the period of the last
  // range it declined because its known context was still too short for
  // the period, 0 after any other outcome.
  int32_t declined_period = 0;
  int32_t period = 0;
  int32_t depth = 0;
  int32_t ngr = 0;

  // sort_range's lookahead: the entries of the one wide range it follows
  // that differ from its reference within the words it covers, in slot
  // order (wide_count of them), and the ring a partition step collects the
  // next step's entries in. wide_busy: a frame of sort_range owns them (the
  // ranges it recurses into meanwhile sort without a lookahead).
  bool wide_busy = false;
  int32_t wide_count = 0;
  WideEntry wide[kWideMax] = {};
  WideEntry wide_ring[kWideMax] = {};

  // The classified partition's scratch: allocated by the first partition
  // that wants it on this thread, freed by free_groups. Null: not yet, or
  // the allocation failed (the partition loop then does all the work).
  PartScratch* part = nullptr;
  bool part_failed = false;
};
extern constinit thread_local HelpState g_help;

FORCE_INLINE int32_t getdeep(int32_t x) { return -x; }

// Word key at address x of the current block.
FORCE_INLINE uint32_t word_at(const uint8_t* s, int32_t x) { return LoadLE32(s + x); }

// Number of equal word pairs (at most max) comparing the words at a, a - 4,
// ... with those at a + d, a + d - 4, ...: the index of the first differing
// pair, or max. Reads only words that the one-by-one comparison reads.
FORCE_INLINE int32_t equal_words(const uint8_t* s, int32_t a, int32_t d, int32_t max) {
  // Two words per step; a differing step is resolved word by word.
  auto two = [s, a, d](int32_t k, int32_t& out) {
    uint64_t x, y;
    std::memcpy(&x, s + (a - 4 * k - 4), 8);
    std::memcpy(&y, s + (a + d - 4 * k - 4), 8);
    if (x == y) return false;
    out = word_at(s, a - 4 * k) != word_at(s, a + d - 4 * k) ? k : k + 1;
    return true;
  };
  int32_t k = 0;
  int32_t out;
  // Most pairs differ in their first words: the first step reads no more
  // than those. Long equal stretches (copies of a long repeat) then go
  // sixteen (or eight) words per step, and once a step found them equal, 64
  // words per step through the library's comparison until one of those
  // differs; an eight-word step that differs is resolved two words at a
  // time.
  if (max >= 2) {
    if (two(0, out)) return out;
    k = 2;
    bool wide = true;  // no 64-word step has differed yet
#ifdef ZELK_WORDS_16
    // Sixteen words per step where the machine compares 16 bytes at once
    // (a tenth off the deep comparison on the kernel tar and the binaries);
    // a step that differs gives its first differing word at once: the
    // highest differing byte, the pairs being counted from the top down.
    while (k + 16 <= max) {
      const uint8_t* x = s + (a - 4 * k - 60);
      const uint8_t* y = x + d;
      auto eq = [x, y](int off) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + off)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + off))))));
      };
      const uint64_t same = eq(0) | eq(16) << 16 | eq(32) << 32 | eq(48) << 48;
      if (same != ~uint64_t{0}) return k + std::countl_zero(~same) / 4;
      k += 16;
      while (wide && k + 64 <= max) {
        const int32_t lo = a - 4 * k - 252;
        if (std::memcmp(s + lo, s + lo + d, 256) != 0) {
          wide = false;
          break;
        }
        k += 64;
      }
    }
#endif
    while (k + 8 <= max) {
      const uint8_t* x = s + (a - 4 * k - 28);
      const uint8_t* y = x + d;
      uint64_t x0, x1, x2, x3, y0, y1, y2, y3;
      std::memcpy(&x0, x, 8);
      std::memcpy(&x1, x + 8, 8);
      std::memcpy(&x2, x + 16, 8);
      std::memcpy(&x3, x + 24, 8);
      std::memcpy(&y0, y, 8);
      std::memcpy(&y1, y + 8, 8);
      std::memcpy(&y2, y + 16, 8);
      std::memcpy(&y3, y + 24, 8);
      if (((x0 ^ y0) | (x1 ^ y1) | (x2 ^ y2) | (x3 ^ y3)) != 0) break;
      k += 8;
      while (wide && k + 64 <= max) {
        // Words k .. k + 63: bytes a - 4k - 252 .. a - 4k + 3.
        const int32_t lo = a - 4 * k - 252;
        if (std::memcmp(s + lo, s + lo + d, 256) != 0) {
          wide = false;
          break;
        }
        k += 64;
      }
    }
  }
  for (; k + 2 <= max; k += 2) {
    if (two(k, out)) return out;
  }
  if (k < max && word_at(s, a - 4 * k) == word_at(s, a + d - 4 * k)) ++k;
  return k;
}

// Insertion sort with a bounded comparison (200 bytes) for 2..15 entries;
// ties beyond the bound are handed to deep_ray 200 bytes deeper.
void smart_ins(int32_t first, int32_t last, int32_t boff);
// smart_ins before its ties go to deep_ray: sorts sa[first .. last-1] by the
// bounded comparison, leaving every entry that ties with the next one over
// the whole bound marked (~), in the order an insertion sort comparing
// entry by entry leaves them. Returns the number of ties.
// REQUIRES: 2 <= last - first <= 15.
int32_t insertion_pass(int32_t first, int32_t last, int32_t boff);
// Compares every entry of sa[first .. last-1] with position ref over the
// words at boff, boff - 4, ... (steps of them) and keeps those that differ
// within them in g_help.wide, in slot order. Returns false (wide_count
// undefined) when more than cap entries differ.
// REQUIRES: 1 <= cap <= kWideMax; the words read lie in the block or its zero
// area.
bool wide_scan(int32_t first, int32_t last, int32_t boff, int32_t ref, int32_t steps, int32_t cap);
// Partitions sa[first .. last-1] exactly as sort_range's partition loop does
// at the k-th word of the lookahead whose entries g_help.wide holds, against
// the reference's word there as pivot: the same moves, taken only at the
// entries that differ (every other one equals the pivot). Leaves lt and gt as
// the loop does, and in g_help.wide the entries that still differ later.
void wide_step(int32_t first, int32_t last, int32_t k, int32_t& lt, int32_t& gt);
// Rewrites part[0 .. n-1] as sort_range's partition loop leaves it, from
// the entries as they stood (buf[0 .. n-1]) and their classes against the
// pivot (cls: 0 smaller, 1 equal, 2 greater; nl of them smaller, ng
// greater). The loop
// examines slot i's entry; a greater one swaps with the last unexamined
// entry, which is examined next in the same slot, so the order of every
// move follows from the classes alone. Returns the end of the smaller part;
// the greater part starts at n - ng. back: n + 1 ints of scratch; buf is
// spent as scratch too.
// REQUIRES: n >= 1; buf, cls and back do not overlap part.
int32_t place_by_class(int32_t* part, int32_t* buf, const uint8_t* cls, int32_t n, int32_t nl, int32_t ng,
                       int32_t* back);
// sort_range's partition step of sa[first .. last-1] by the word at
// base + entry against pivot: the loop's moves, lt and gt exactly, made by
// classifying every entry first and placing them by place_by_class. Returns
// false, with nothing moved, when the range is wider than kClassMax or its
// scratch cannot be had.
bool classed_partition(int32_t first, int32_t last, const uint8_t* base, uint32_t pivot, int32_t& lt, int32_t& gt);
// Quicksort on pairs of words for ranges that agree beyond 200 bytes.
void deep_ray(int32_t first, int32_t last, int32_t boff);
// The one of positions a, b, c whose word key at boff is the median.
int32_t median3(int32_t a, int32_t b, int32_t c, int32_t boff);
// equal_words(s, a, d, max) for the deep comparison's words of the current
// block: the same count, taken where it can from what earlier calls found
// out at the same distance (so long equal stretches that are compared again
// are not read again). Notes what it finds out. REQUIRES: begin_block was
// called for the block at s; d != 0.
int32_t equal_known(const uint8_t* s, int32_t a, int32_t d, int32_t max);
// equal_known without its first words compared apart: looks up and notes
// whatever the stretch's length. REQUIRES: as equal_known, and max >= 1.
int32_t equal_noted(const uint8_t* s, int32_t a, int32_t d, int32_t max);
// 1 when the context under word address a is greater than that under b (the
// bytes above both are equal), 0 when it is smaller. May learn a repeat.
int32_t isab(int32_t a, int32_t b);
// Follows chains of learnt entries (from entry e) whose gaps add up to the
// distance between the lower address p and isab's target.
bool chain_reps(int32_t p, int32_t low, int32_t high, int32_t e);
// Sorts a range of positions that are mostly spaced by one period. Returns 0
// when the range is sorted, -1 when its preconditions fail, -2 at the group
// limit (the entries are then left in some order).
int32_t magnito(int32_t A, int32_t B, int32_t boff);
