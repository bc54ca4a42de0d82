// The forward transform. Contexts run from a position towards the block's
// first byte (the block is reversed first in the normal sorting order, so
// that they then read forwards). Positions are bucketed by the first two
// bytes of their context; only the seeds, positions whose second context
// byte is above the first and not below the third, are sorted by
// comparison. Every other position is placed by two linear passes: right to
// left for those whose context is smaller than that of the position before
// them, left to right for the rest, and the last pass writes the output.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "help/help.h"
#include "help/seed_bits.h"
#include "sys/compiler.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

using help::SeedBits;
using help::SeedBits64;

// The induction passes read the byte after the position of a slot a few
// slots ahead; the positions are random, so loads in flight hide the misses.
// How far pays depends on the machine: on one guest 16 slots were too few
// for either pass on the kernel tar and the binaries and 32 too few for the
// left-to-right pass; on a later one 32 packed the kernel tar, the binaries
// and the header tar 1 % faster than 64 (48 no faster than 64, 16 and 24
// like 32).
constexpr int32_t kPrefetchFar = 32;
// Each bucket a pass places into is filled slot after slot from one end,
// 256 such streams at once: too many for the hardware to follow, so every
// new cache line of a stream was a miss on the write. Asking for the line
// this many slots beyond the one written keeps each stream's next lines
// arriving ahead of it (a tenth off the left-to-right pass on the kernel
// tar and the binaries, a twentieth off the right-to-left one).
constexpr int32_t kStreamAhead = 32;

// The address `ahead` slots from p, for a prefetch only: it may lie outside
// the index array, so it is formed as a number rather than as a pointer
// (no bound to test on every step; a prefetch never faults).
FORCE_INLINE const void* SlotAhead(const int32_t* p, intptr_t ahead) {
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) +
                                       static_cast<uintptr_t>(ahead) * sizeof(int32_t));
}

// The first word compared for position v holds s[v-5] .. s[v-2]: right below
// the two bytes of the bucket key.
constexpr int32_t kFirstWord = -5;

// Buckets keyed by the context's first two bytes, first in the high half.
FORCE_INLINE int32_t Key(int32_t first, int32_t second) { return (first << 8) | second; }

// Blocks up to this size never touch the 65,536 bucket entries: the bucket
// table then holds the block's keys in ascending order and every bucket
// boundary is found by a search among them. A small file otherwise pays for
// all the buckets it does not use (a 200-byte file cost ten times its bytes).
// The bucket boundaries, and so every step of the sort, are the same either
// way. At most 65,536, since the fill table serves as scratch of n entries.
constexpr int32_t kFewKeys = 8192;

// The passes of one block's sort: the calling thread's tables, the index
// array the block is sorted in (the engine's own, or one a pipeline keeps
// for a block whose coding is still in flight) and the run's settings.
struct Sorter {
  int32_t* const r;
  int32_t* const fill;
  int32_t* const group;
  int32_t* const cnt;
  int32_t* const sa;
  const TransformSettings& set;

  Sorter(SortTables& t, int32_t* out, const TransformSettings& settings)
      : r(t.r), fill(t.fill), group(t.group), cnt(t.cnt), sa(out), set(settings) {}

// Bucket start of key k (0 <= k <= 65536) in a block of at most kFewKeys
// bytes: the number of positions whose key is below k, found among the
// sorted keys of k's group held in r.
int32_t KeysBelow(int32_t k) {
  const int32_t c = k >> 8;
  if (c > 255) return group[256];
  return static_cast<int32_t>(std::lower_bound(r + group[c], r + group[c + 1], k) - r);
}

// Sets up bucket starts, fill pointers and group starts, and places
// position 0 first in its group.
void CountBuckets(const uint8_t* s, int32_t n) {
  std::fill(r, r + 65537, 0);
  std::fill(fill, fill + 65536, 0);
  // Position q + 1 has key s[q] + 256 * s[q + 1]. Even q count into r, odd
  // q into fill (set below anyway): in a run of one key every count would
  // wait for the one before, and two tables halve that chain.
  int32_t q = 0;
  // Eight positions at a time; in a run of one byte all eight have one key
  // and are counted by one addition (both tables are summed below, so
  // either will do).
  for (; q + 8 < n; q += 8) {
    const uint8_t c = s[q];
    if (EightOf(s + q, c) && s[q + 8] == c) {
      r[Key(c, c)] += 8;
      continue;
    }
    for (int32_t j = 0; j < 8; j += 2) {
      ++r[LoadLE16(s + q + j)];
      ++fill[LoadLE16(s + q + j + 1)];
    }
  }
  for (; q + 2 < n; q += 2) {
    ++r[LoadLE16(s + q)];
    ++fill[LoadLE16(s + q + 1)];
  }
  if (q + 1 < n) ++r[LoadLE16(s + q)];
  int32_t running = n;
  r[65536] = n;
  for (int32_t c = 255; c >= 0; --c) {
    for (int32_t k = Key(c, 255); k >= Key(c, 0); --k) {
      running -= r[k] + fill[k];
      r[k] = running;
      fill[k] = running;
    }
    cnt[c] = running;
    if (c == s[0]) {
      // Context s[0] alone is the smallest of those beginning with s[0].
      --running;
      sa[running] = 0;
      --r[Key(c, 0)];
    }
  }
  for (int32_t c = 0; c <= 256; ++c) group[c] = r[c << 8];
}

// CountBuckets for blocks of at most kFewKeys bytes: sorts the keys of all
// positions into r (position 0 under the key (s[0], 0), as the smallest of
// its group) by two counting passes, through fill.
void CountFewKeys(const uint8_t* s, int32_t n) {
  assert(n <= kFewKeys);
  int32_t lowCount[256] = {};
  int32_t highCount[256] = {};
  auto keyOf = [s](int32_t v) { return v == 0 ? Key(s[0], 0) : static_cast<int32_t>(LoadLE16(s + v - 1)); };
  for (int32_t v = 0; v < n; ++v) {
    const int32_t k = keyOf(v);
    ++lowCount[k & 255];
    ++highCount[k >> 8];
  }
  int32_t lowStart[256];
  for (int32_t c = 0, a = 0; c < 256; ++c) {
    lowStart[c] = a;
    a += lowCount[c];
  }
  for (int32_t c = 0, a = 0; c < 256; ++c) {
    group[c] = a;
    a += highCount[c];
  }
  group[256] = n;
  for (int32_t v = 0; v < n; ++v) {
    const int32_t k = keyOf(v);
    fill[lowStart[k & 255]++] = k;
  }
  int32_t highFill[256];
  for (int32_t c = 0; c < 256; ++c) highFill[c] = group[c];
  for (int32_t j = 0; j < n; ++j) r[highFill[fill[j] >> 8]++] = fill[j];
  for (int32_t c = 0; c < 256; ++c) cnt[c] = group[c];
  ++cnt[s[0]];
  sa[group[s[0]]] = 0;
}

// Places the seeds in their buckets in ascending position order and sorts
// each bucket's seeds, in ascending key order. With few keys the fill
// pointer of a bucket is kept in fill at the bucket's start slot.
template <bool kFew>
void SortSeeds(uint8_t* s, int32_t n) {
  if constexpr (kFew) std::fill(fill, fill + n, 0);
  s[n] = 255;  // keeps position n from qualifying
  if constexpr (kFew) {
    for (int32_t q = 0; q < n;) {
      if (s[q] > s[q + 1] && s[q] >= s[q - 1]) {
        const int32_t k = LoadLE16(s + q);
        const int32_t start = KeysBelow(k);
        sa[start + fill[start]++] = q + 1;
        q += 2;  // q + 1 cannot qualify after q did
      } else {
        ++q;
      }
    }
  } else {
    // Whether a position is a seed follows the data, not a pattern a branch
    // predictor learns: the seeds of 64 positions are gathered as bits
    // without a branch, then placed in ascending order one bit at a time.
    for (int32_t q0 = 0; q0 < n; q0 += 64) {
      // A full 64 reads up to s[n] at most.
      uint64_t seeds = n - q0 >= 64 ? SeedBits64(s, q0) : SeedBits(s, q0, n - q0);
      while (seeds != 0) {
        const int32_t q = q0 + std::countr_zero(seeds);
        seeds &= seeds - 1;
        sa[fill[LoadLE16(s + q)]++] = q + 1;
      }
    }
  }
  begin_block(s, n, sa, set.block);
  // Seeds only occur in buckets whose second byte is above the first.
  if constexpr (kFew) {
    for (int32_t j = 0; j < n;) {
      const int32_t k = r[j];
      const int32_t seeds = fill[j];
      const int32_t next = static_cast<int32_t>(std::upper_bound(r + j, r + group[(k >> 8) + 1], k) - r);
      if ((k >> 8) < (k & 255) && seeds >= 2) sort_range(j, j + seeds, kFirstWord);
      j = next;
    }
  } else {
    for (int32_t c0 = 0; c0 < 255; ++c0) {
      for (int32_t c1 = c0 + 1; c1 < 256; ++c1) {
        const int32_t k = Key(c0, c1);
        if (fill[k] - r[k] >= 2) sort_range(r[k], fill[k], kFirstWord);
      }
    }
  }
}

// True when s[x .. x + 7] are all c and lie below n. The inductions take a
// run at once only from this length (its end is then sought from x + 8): a
// shorter one costs less through the plain steps than the test of its
// length.
static FORCE_INLINE bool LongRun(const uint8_t* s, intptr_t x, intptr_t n, uint8_t c) {
  return x + 8 <= n && EightOf(s + x, c);
}

// The first y >= x below n with s[y] != c, else n.
static FORCE_INLINE intptr_t RunFrom(const uint8_t* s, intptr_t x, intptr_t n, uint8_t c) {
  const uint64_t pattern = 0x0101010101010101ull * c;
  for (; x + 8 <= n; x += 8) {
    const uint64_t differ = LoadLE64(s + x) ^ pattern;
    if (differ != 0) return x + (std::countr_zero(differ) >> 3);
  }
  while (x < n && s[x] == c) ++x;
  return x;
}

// Right-to-left pass: from the end of their buckets, places the positions
// that are not seeds and whose context is smaller than that of the position
// before them. s[n] is 255 here, which keeps position n out. A bucket (b, c)
// with b <= c only receives positions while group c is scanned, so its fill
// pointer lives in lf for that group alone and starts at the bucket's end.
template <bool kFew>
void InduceRightToLeft(const uint8_t* s, int32_t n) {
  (void)n;
  // Slots as machine words, as in the left-to-right pass.
  intptr_t lf[256];    // fill pointers of the buckets (b, c), b <= c, of this group
  int32_t known[256];  // with few keys: the group whose lf[b] is set up
  if constexpr (kFew) std::fill(known, known + 256, -1);
  for (int32_t c = 255; c >= 0; --c) {
    if (group[c] == group[c + 1]) continue;  // an empty group places nothing
    intptr_t lo;
    if constexpr (kFew) {
      lo = KeysBelow(Key(c, c) + 1);
    } else {
      for (int32_t b = 0; b <= c; ++b) lf[b] = r[Key(b, c) + 1];
      lo = r[Key(c, c) + 1];
    }
    // With few keys a bucket's end is looked up when the first position
    // lands in it.
    auto end = [&](intptr_t b) -> intptr_t& {
      if constexpr (kFew) {
        if (known[b] != c) {
          known[b] = c;
          lf[b] = KeysBelow(Key(b, c) + 1);
        }
      }
      return lf[b];
    };
    const intptr_t hi = group[c + 1];
    // Buckets (c, x) with x > c: the position after each one lands in
    // bucket (b, c) when its byte b is at most c.
    for (intptr_t j = hi - 1; j >= lo; --j) {
      if (!kFew && j - kPrefetchFar >= lo) PREFETCH(s + sa[j - kPrefetchFar] + 1);
      const intptr_t w = static_cast<intptr_t>(sa[j]) + 1;
      const intptr_t b = s[w];
      if (b <= c) {
        const intptr_t at = --end(b);
        sa[at] = static_cast<int32_t>(w);
        if (!kFew) PREFETCH_W(SlotAhead(sa + at, -kStreamAhead));
      }
    }
    // Bucket (c, c) fills itself from its end, as far as it has been filled.
    // A position written to the very next slot read starts a run of c in
    // the block: the slots that follow each take the next position of the
    // run, written at once instead of each read waiting on the write before.
    intptr_t f = end(c);
    for (intptr_t j = lo - 1; f <= j; --j) {
      const int32_t w = sa[j] + 1;
      if (s[w] == c) {
        sa[--f] = w;
        if (f == j - 1 && LongRun(s, w + 1, n, static_cast<uint8_t>(c))) {
          const intptr_t run = RunFrom(s, w + 9, n, static_cast<uint8_t>(c)) - (w + 1);
          for (intptr_t k = 1; k <= run; ++k) sa[f - k] = static_cast<int32_t>(w + k);
          f -= run;
          j -= run;
        }
      }
    }
  }
}

// Left-to-right pass: places the remaining positions and turns every slot
// into its output byte. Returns the primary index.
int32_t InduceLeftToRight(const uint8_t* s, int32_t n) {
  int32_t primary = -1;
  // Slots and fill points as machine words: each indexes memory, and a
  // 32-bit one would be widened first every time. The fill points are in a
  // local copy: the compiler keeps its address in a register, which the
  // thread-local one costs an extra step to reach.
  intptr_t i = 0;
  intptr_t next[256];
  for (int32_t c = 0; c < 256; ++c) next[c] = cnt[c];
  const intptr_t last = n - 1;
  // Slot i of group cl: its output byte, its position's predecessor placed
  // when that goes on from here, and the byte for the slot kPrefetchFar
  // ahead asked for; kBounded keeps that slot within the array.
  auto step = [&]<bool kBounded>(intptr_t cl) {
    const uint32_t ahead =
        static_cast<uint32_t>(sa[kBounded ? std::min(i + kPrefetchFar, last) : i + kPrefetchFar]);
    if (ahead < static_cast<uint32_t>(n)) PREFETCH(s + ahead + 1);
    const intptr_t w = static_cast<intptr_t>(sa[i]) + 1;
    if (w == n) {
      primary = static_cast<int32_t>(i);
      sa[i] = s[0];
      return;
    }
    const intptr_t b = s[w];
    sa[i] = static_cast<int32_t>(b);
    // For b = cl, a slot before the group's fill point means the context
    // of w is the greater (otherwise the first pass placed w already).
    if (b > cl || (b == cl && next[cl] > i)) {
      const intptr_t at = next[b]++;
      sa[at] = static_cast<int32_t>(w);
      PREFETCH_W(SlotAhead(sa + at, kStreamAhead));
      // w went to the very next slot: the block holds a run of cl before w
      // (zeros, padding, one byte repeated). The slots that follow read what
      // the slot before them wrote, one position on, for the length of the
      // run: each outputs cl and places its position in the next slot. They
      // are done at once, without waiting on the slot just written.
      if (b == cl && at == i + 1 && LongRun(s, w + 1, n, static_cast<uint8_t>(cl))) {
        const intptr_t run = RunFrom(s, w + 9, n, static_cast<uint8_t>(cl)) - (w + 1);
        std::fill(sa + i + 1, sa + i + 1 + run, static_cast<int32_t>(cl));
        sa[i + run + 1] = static_cast<int32_t>(w + run);
        next[cl] = i + run + 2;
        i += run;
      }
    }
  };
  // Up to here the slot kPrefetchFar ahead is within the array.
  const intptr_t unbounded = last - kPrefetchFar + 1;
  for (intptr_t cl = 0; cl < 256; ++cl) {
    assert(i == group[cl]);
    const intptr_t end = group[cl + 1];
    for (const intptr_t mid = std::min(end, unbounded); i < mid; ++i) step.template operator()<false>(cl);
    for (; i < end; ++i) step.template operator()<true>(cl);
  }
  return primary;
}

// The transform's passes on the calling thread's tables; halfway calls
// between the seed sort and the induction passes (the progress letter).
template <typename Halfway>
int32_t SortBlock(uint8_t* p, int32_t n, Halfway halfway) {
  if (set.order != 0) ReverseBytes(p, static_cast<size_t>(n));
  if (n <= kFewKeys) {
    // Small blocks keep to the kernel in every run: their buckets are found
    // by search, and a block this small bounds the kernel's work anyway.
    CountFewKeys(p, n);
    SortSeeds<true>(p, n);
  } else {
    CountBuckets(p, n);
    if (set.kernelSeeds || !SortSeedsInduced(p, n, sa, r, group, cnt, fill)) {
      if (!set.kernelSeeds) CountBuckets(p, n);  // the induced sort used the tables
      SortSeeds<false>(p, n);
    }
  }
  halfway();
  if (n <= kFewKeys) {
    InduceRightToLeft<true>(p, n);
  } else {
    InduceRightToLeft<false>(p, n);
  }
  p[n] = 0;
  return InduceLeftToRight(p, n);
}
};

}  // namespace

int32_t TransformBlock(Engine& e, uint8_t* p, int32_t n) {
  return TransformBlockInto(e, *e.tables, p, n, e.sa);
}

namespace {

// SortBlock counting the kernel's figures of this block alone into *stats
// (when given) instead of the calling thread's g_stats.
template <typename Halfway>
int32_t SortBlockCounted(const Engine& e, SortTables& t, uint8_t* p, int32_t n, int32_t* out, SortStats* stats,
                         Halfway halfway) {
  Sorter sorter(t, out, e.set);
  if (stats == nullptr) return sorter.SortBlock(p, n, halfway);
  const SortStats before = g_stats;
  g_stats = SortStats{};
  const int32_t primary = sorter.SortBlock(p, n, halfway);
  *stats = g_stats;
  g_stats = before;
  return primary;
}

}  // namespace

int32_t TransformBlockInto(Engine& e, SortTables& t, uint8_t* p, int32_t n, int32_t* out, SortStats* stats) {
  assert(!e.indexLent || out != e.sa);
  assert(!e.bucketsLent || &t != e.tables.get());
  e.Report("\bD");
  const int32_t primary = SortBlockCounted(e, t, p, n, out, stats, [&e] { e.Report("\bW"); });
  e.Report("\bE");
  return primary;
}

int32_t TransformBlockAside(const Engine& e, SortTables& t, uint8_t* p, int32_t n, int32_t* out,
                            SortStats* stats) {
  return SortBlockCounted(e, t, p, n, out, stats, [] {});
}

void CodeTransformed(Coder& coder, int32_t* values, uint8_t* runs, int32_t n, int32_t primary) {
  DcEncodeInt(coder, n, 0);
  if (n == 0) return;
  DcEncode(coder, values, runs, n);
  DcEncodeInt(coder, primary, 0);
}

void EncodeBlock(Engine& e, Coder& coder, uint8_t* p, int32_t n) {
  assert(!e.indexLent && !e.bucketsLent);
  if (n == 0) {
    CodeTransformed(coder, nullptr, nullptr, 0, 0);
    return;
  }
  const int32_t primary = TransformBlock(e, p, n);
  CodeTransformed(coder, e.sa, p, n, primary);
}
