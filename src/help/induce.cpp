// The induced seed sort: orders a block's seeds in time linear in the block,
// whatever the data, for every run that prints no statistics of the kernel.
//
// The seeds are where the induction passes start from, so their own order
// can be induced too, from any order of them within their buckets: a
// right-to-left pass from the seeds, then a left-to-right one from
// everything it placed, which also places each seed after the position
// behind it, leave the seeds ordered by their seed substrings (the bytes
// from a seed down to the next seed and one byte beyond it).
// Equal substrings get one name; the names in context order form a string
// of at most n / 2 symbols whose suffixes sort as the seeds do, and that is
// sorted by the same method on an integer alphabet (the first byte-level
// pass becomes the usual one over the leftmost positions of rising runs,
// whose types follow from the symbols alone). The order of the reduced
// string then places the seeds in their buckets.
//
// Memory: nothing but the index array (n + 1 entries), the block and the
// tables the caller lends. Each level of the recursion keeps its data in
// the index array, laid out below in SortInts.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "help/help.h"
#include "help/seed_bits.h"
#include "sys/compiler.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// Buckets keyed by the context's first two bytes, first in the high half.
FORCE_INLINE int32_t Key(int32_t first, int32_t second) { return (first << 8) | second; }

// The key of position v >= 1: s[v] high, s[v - 1] low.
FORCE_INLINE int32_t KeyOf(const uint8_t* s, intptr_t v) { return LoadLE16(s + v - 1); }

// Deepest recursion: each level at most halves the string, so 2^30 bytes
// never take more than 31 levels.
[[maybe_unused]] constexpr int kMaxLevels = 32;  // read only by the assertion

using help::SeedBits;
using help::SeedBits64;


// Calls f(v) for every seed v of the block in ascending order: v (1 <= v <=
// n - 1) is a seed when s[v - 1] > s[v] and s[v - 1] >= s[v - 2]. Reads
// s[-1 .. n]; s[n] must be 255 (it keeps v = n out). Whether a byte starts
// a seed follows the data, not a pattern a branch predictor learns: the
// seeds of 64 positions are gathered as bits first.
template <typename F>
FORCE_INLINE void ForEachSeed(const uint8_t* s, int32_t n, F f) {
  for (int32_t q0 = 0; q0 < n; q0 += 64) {
    uint64_t bits = n - q0 >= 64 ? SeedBits64(s, q0) : SeedBits(s, q0, n - q0);
    while (bits != 0) {
      const int32_t q = q0 + std::countr_zero(bits);
      bits &= bits - 1;
      f(q + 1);
    }
  }
}

// ---- Levels below the block: suffixes of a string of integers ------------
//
// A position of the reduced string is S when its suffix is smaller than the
// next one, L otherwise; the last is L (an end mark smaller than every
// symbol follows it). Leftmost S positions (an L before them) are the seeds
// of these levels. While the passes run, an index entry x >= 1 asks for its
// predecessor x - 1 to be placed by the current pass, ~x (negative) says it
// is not to be, and 0 is an empty slot or position 0 (which has none).

// The induction passes look up the symbol before the position of the slot
// this far ahead: the positions are random, so loads in flight hide the
// misses (as in the engine's passes).
constexpr int32_t kAhead = 32;

// Bucket edges of one level: k entries; with room for k more, the symbol
// counts are kept there, so each pass sets its edges up without reading
// the string again.
struct Buckets {
  const int32_t* t;
  int32_t n;
  int32_t k;
  int32_t* edge;
  int32_t* count;  // null without room: the edges are counted afresh

  // Counts the symbols (again, after anything that may have used the room).
  // Eight equal symbols are counted by one addition: in a run of one
  // symbol each count would wait for the one before (periodic data makes
  // long runs of one name).
  void Count() {
    int32_t* const c = count != nullptr ? count : edge;
    std::fill(c, c + k, 0);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const int32_t x = t[i];
      if (t[i + 7] == x && t[i + 1] == x && t[i + 2] == x && t[i + 3] == x && t[i + 4] == x && t[i + 5] == x &&
          t[i + 6] == x) {
        c[x] += 8;
        continue;
      }
      for (int32_t j = i; j < i + 8; ++j) ++c[t[j]];
    }
    for (; i < n; ++i) ++c[t[i]];
  }
  // edge[c] = first slot of bucket c, or one past its last with `ends`.
  void Edges(bool ends) {
    if (count == nullptr) Count();
    const int32_t* const c = count != nullptr ? count : edge;
    int32_t sum = 0;
    for (int32_t x = 0; x < k; ++x) {
      const int32_t size = c[x];
      sum += size;
      edge[x] = ends ? sum : sum - size;
    }
  }
};

// Calls f(p) for every leftmost S position p of t, from the last to the first.
template <typename F>
NOINLINE void ForEachLeftmostS(const int32_t* t, int32_t n, F f) {
  bool nextS = false;  // position n - 1 is L
  for (int32_t i = n - 2; i >= 0; --i) {
    const bool s = t[i] < t[i + 1] || (t[i] == t[i + 1] && nextS);
    if (!s && nextS) f(i + 1);
    nextS = s;
  }
}

// Left-to-right pass: places every L position after the one behind it,
// starting with position n - 1 (the end mark sorts first). With `keep`, a
// slot that has placed its predecessor keeps its position (negated, so the
// right-to-left pass passes it by); otherwise it is emptied.
template <bool kKeep>
NOINLINE void InduceL(const int32_t* t, int32_t* sa, int32_t n, Buckets& bk) {
  bk.Edges(false);
  int32_t* const b = bk.edge;
  // An L position's predecessor is L when its symbol is not below it.
  auto entry = [t](int32_t j) { return j > 0 && t[j - 1] >= t[j] ? j : ~j; };
  sa[b[t[n - 1]]++] = entry(n - 1);
  for (int32_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      // The symbols of the position of the slot ahead and the one before.
      // Slots not written yet hold 0 or a stale position, which only
      // fetches something of no use. Nothing more: the bucket edges stay in
      // the second-level cache, and every further request ahead (the edge
      // itself, the slot it points at) fills the core's miss buffers and
      // made the passes slower (the edge: 5 % on the first level of the
      // /usr/include tar, 10-15 % on the deeper ones; the slot: 15 % more).
      const int32_t ahead = sa[i + kAhead];
      if (ahead > 0) PREFETCH(t + ahead - 2);
    }
    const int32_t v = sa[i];
    if (v > 0) {
      const int32_t j = v - 1;
      const int32_t c = t[j];
      const int32_t at = b[c]++;
      sa[at] = entry(j);
      sa[i] = kKeep ? ~v : 0;
      if (at == i + 1 && j > 0 && t[j - 1] == c) {
        // j went to the very next slot and the symbol before it is the
        // same: a run t[r .. j] of c, each of whose positions places the
        // one before it in the slot after it. Done at once, instead of each
        // slot waiting on the write before (periodic data makes long runs
        // of one name).
        int32_t r = j - 1;
        while (r > 0 && t[r - 1] == c) --r;
        for (int32_t x = j; x > r; --x) sa[i + 1 + (j - x)] = kKeep ? ~x : 0;
        sa[i + 1 + (j - r)] = entry(r);
        b[c] = i + 2 + (j - r);
        i += j - r;
      }
    } else if (v < 0) {
      sa[i] = ~v;  // its predecessor is S: the next pass places it
    }
  }
}

// Right-to-left pass: places every S position from the end of its bucket.
// An S position's predecessor is S when its symbol is not above it; a
// position placed with ~ is a leftmost S one (or 0). With kFinal every slot
// ends as a plain position: nothing is placed at or above the slot read.
template <bool kFinal>
NOINLINE void InduceS(const int32_t* t, int32_t* sa, int32_t n, Buckets& bk) {
  bk.Edges(true);
  int32_t* const b = bk.edge;
  auto entry = [t](int32_t j) { return j > 0 && t[j - 1] <= t[j] ? j : ~j; };
  for (int32_t i = n - 1; i >= 0; --i) {
    if (i >= kAhead) {
      const int32_t ahead = sa[i - kAhead];
      if (ahead > 0) PREFETCH(t + ahead - 2);
    }
    const int32_t v = sa[i];
    if (v > 0) {
      const int32_t j = v - 1;
      const int32_t c = t[j];
      const int32_t at = --b[c];
      sa[at] = entry(j);
      if (at == i - 1 && j > 0 && t[j - 1] == c) {
        // A run t[r .. j] of c placed slot after slot, downwards, as in the
        // left-to-right pass; its positions stay as they are.
        int32_t r = j - 1;
        while (r > 0 && t[r - 1] == c) --r;
        for (int32_t x = j - 1; x > r; --x) sa[i - 1 - (j - x)] = x;
        sa[i - 1 - (j - r)] = entry(r);
        b[c] = i - 1 - (j - r);
        i -= j - r;
      }
    } else if (kFinal && v < 0) {
      sa[i] = ~v;
    }
  }
}

// Sorts the suffixes of t[0 .. n-1] (symbols 0 .. k-1) into sa[0 .. n-1].
// sa has n + fs entries: sa[n .. n+fs-1] is free work space, and t lies
// right above it or anywhere else this level does not write. The bucket
// table (k entries) goes into that free space when it fits, else into
// spare (spareSize entries, shared by all levels; spareUsed is then set);
// the symbol counts go beside it when the free space holds both. Returns false, with sa
// undefined, when neither holds the table.
//
// Where a level keeps its data: its sorted leftmost S positions in
// sa[0 .. m-1], their names first in sa[m .. m + n/2] (by position / 2:
// two of them are never adjacent), then as the reduced string in the top m
// entries sa[n+fs-m .. n+fs-1]. The level below works in sa[0 .. n+fs-m-1],
// its own free space being this level's less the 2m entries now used; after
// it returns, the top m entries hold the positions for mapping its order
// back.
NOINLINE bool SortInts(const int32_t* t, int32_t* sa, int32_t n, int32_t fs, int32_t k, int32_t* spare, int32_t spareSize,
                       bool& spareUsed, int level) {
  assert(n >= 1 && level < kMaxLevels);
  if (n == 1) {
    sa[0] = 0;
    return true;
  }
  Buckets bk{t, n, k, k <= fs ? sa + n : k <= spareSize ? spare : nullptr, nullptr};
  if (bk.edge == nullptr) return false;
  spareUsed |= bk.edge == spare;
  if (k <= fs / 2) bk.count = sa + n + k;
  if (bk.count != nullptr) bk.Count();

  // Stage 1: the leftmost S substrings sorted by induction from the leftmost
  // S positions placed at their buckets' ends in any order.
  std::fill(sa, sa + n, 0);
  bk.Edges(true);
  int32_t m = 0;
  ForEachLeftmostS(t, n, [&](int32_t p) {
    sa[--bk.edge[t[p]]] = p;
    ++m;
  });
  InduceL<false>(t, sa, n, bk);
  InduceS<false>(t, sa, n, bk);
  // The leftmost S positions are the entries left negative (~p, p >= 1).
  int32_t sorted = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (sa[i] < -1) sa[sorted++] = ~sa[i];
  }
  assert(sorted == m);

  // Names: a substring runs from its position to the next leftmost S one,
  // both included; the last runs into the end mark and equals no other.
  int32_t names = 0;
  if (m > 0) {
    std::fill(sa + m, sa + n, 0);
    int32_t next = n;
    ForEachLeftmostS(t, n, [&](int32_t p) {
      sa[m + (p >> 1)] = next - p + 1;
      next = p;
    });
    int32_t prev = -1, prevLen = 0;
    for (int32_t i = 0; i < m; ++i) {
      if (i + kAhead < m) {
        const int32_t ahead = sa[i + kAhead];
        PREFETCH(sa + m + (ahead >> 1));
        PREFETCH(t + ahead);
      }
      const int32_t p = sa[i];
      const int32_t len = sa[m + (p >> 1)];
      bool same = prev >= 0 && len == prevLen && p + len <= n && prev + len <= n;
      for (int32_t x = 0; same && x < len; ++x) same = t[p + x] == t[prev + x];
      if (!same) {
        ++names;
        prev = p;
        prevLen = len;
      }
      sa[m + (p >> 1)] = names;  // 1-based: 0 marks a slot no name took
    }
    // The reduced string, in text order, to the top of the work space;
    // every entry moves up or stays, so none is overwritten before it is read.
    int32_t to = n + fs;
    for (int32_t i = n - 1; i >= m; --i) {
      if (sa[i] != 0) sa[--to] = sa[i] - 1;
    }
    assert(to == n + fs - m);
  }
  int32_t* const reduced = sa + n + fs - m;

  // Stage 2: the leftmost S suffixes in order, by recursion unless every
  // name is unique.
  if (names < m) {
    if (!SortInts(reduced, sa, m, fs + n - 2 * m, names, spare, spareSize, spareUsed, level + 1)) return false;
  } else {
    for (int32_t i = 0; i < m; ++i) sa[reduced[i]] = i;
  }

  // Stage 3: their positions over the names, the order mapped back, then
  // placed at their buckets' ends (in descending order: each moves up or
  // stays) and the rest induced from them.
  {
    int32_t j = m;
    ForEachLeftmostS(t, n, [&](int32_t p) { reduced[--j] = p; });
  }
  for (int32_t i = 0; i < m; ++i) {
    if (i + kAhead < m) PREFETCH(reduced + sa[i + kAhead]);
    sa[i] = reduced[sa[i]];
  }
  std::fill(sa + m, sa + n, 0);
  if (bk.count != nullptr) bk.Count();  // the level below may have used the room
  bk.Edges(true);
  for (int32_t i = m - 1; i >= 0; --i) {
    if (i >= kAhead) PREFETCH(t + sa[i - kAhead]);
    const int32_t p = sa[i];
    sa[i] = 0;
    sa[--bk.edge[t[p]]] = p;
  }
  InduceL<true>(t, sa, n, bk);
  InduceS<true>(t, sa, n, bk);
  return true;
}

// ---- The block's level: bytes, two-byte buckets, the seeds ---------------
//
// Contexts run from a position down to s[0]; the engine's buckets and groups
// (see the engine's comments) are used as they are. Within a bucket (b, c),
// b < c, the seeds come first, and every position of a group c placed by the
// right-to-left pass lies in its buckets (b, c) with b <= c.

// The byte after the position of slot j, asked for ahead of its use: the
// position must lie in the block (a slot not written yet may hold anything).
FORCE_INLINE void FetchAfter(const uint8_t* s, int32_t n, const int32_t* sa, intptr_t j) {
  const auto v = static_cast<uint32_t>(sa[j]);
  if (v < static_cast<uint32_t>(n)) PREFETCH(s + v + 1);
}

// Each bucket a pass places into fills slot after slot from one end, 256
// such streams at once, too many for the hardware to follow: asking for the
// line this many slots beyond the one written keeps each stream's next
// lines arriving ahead of it (as in the engine's passes). The seeds, placed
// into their buckets in position order and again in context order, are
// such streams too (a third off their first placement on the /usr/include
// tar, a sixth on /usr/bin).
constexpr intptr_t kStreamAhead = 32;

// Asks for the slot `ahead` slots from p, to be written. The address may lie
// outside the index array, so it is formed as a number, not as a pointer
// (a prefetch never faults).
FORCE_INLINE void FetchSlot(const int32_t* p, intptr_t ahead) {
  PREFETCH_W(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) +
                                           static_cast<uintptr_t>(ahead) * sizeof(int32_t)));
}

// True when s[x .. x + 7] are all c and lie below n: a run long enough to be
// taken at once (its end is then sought from x + 8).
FORCE_INLINE bool LongRun(const uint8_t* s, intptr_t x, intptr_t n, uint8_t c) {
  return x + 8 <= n && EightOf(s + x, c);
}

// The first y >= x below n with s[y] != c, else n.
FORCE_INLINE intptr_t RunFrom(const uint8_t* s, intptr_t x, intptr_t n, uint8_t c) {
  const uint64_t pattern = 0x0101010101010101ull * c;
  for (; x + 8 <= n; x += 8) {
    const uint64_t differ = LoadLE64(s + x) ^ pattern;
    if (differ != 0) return x + (std::countr_zero(differ) >> 3);
  }
  while (x < n && s[x] == c) ++x;
  return x;
}

// Right-to-left pass from the seeds: places every position that is not a
// seed and whose context is smaller than that of the position before it.
NOINLINE void PlaceSmaller(const uint8_t* s, int32_t n, int32_t* sa, const int32_t* start, const int32_t* group) {
  int32_t end[256];
  for (int32_t c = 255; c >= 0; --c) {
    if (group[c] == group[c + 1]) continue;
    for (int32_t b = 0; b <= c; ++b) end[b] = start[Key(b, c) + 1];
    const intptr_t lo = start[Key(c, c) + 1];
    for (intptr_t j = group[c + 1] - 1; j >= lo; --j) {
      if (j - kAhead >= lo) FetchAfter(s, n, sa, j - kAhead);
      const int32_t w = sa[j] + 1;
      const int32_t b = s[w];
      if (b <= c) {
        const int32_t at = --end[b];
        sa[at] = w;
        FetchSlot(sa + at, -kStreamAhead);
      }
    }
    // Bucket (c, c) from its end, as far as it has been filled. A position
    // written to the very next slot read starts a run of c in the block: the
    // slots that follow each take the next position of the run, written at
    // once instead of each read waiting on the write before.
    intptr_t f = end[c];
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

// Left-to-right pass: places every position whose context is greater than
// that of the position before it, and every seed after the position behind
// it. next[c] starts at group c's first free slot (after position 0 in its
// group). A seed w lands in a bucket (b, c) with b < c, behind a position
// of a bucket (c, x) with x <= c; group b was read before group c, so the
// seeds placed there in position order have done their part by then, and
// are overwritten in order from the bucket's start.
NOINLINE void PlaceGreater(const uint8_t* s, int32_t n, int32_t* sa, const int32_t* start, const int32_t* group,
                           const int32_t* groupFree) {
  intptr_t next[256];
  intptr_t seedAt[256];  // next seed slot of bucket (b, cl), b < cl
  std::copy(groupFree, groupFree + 256, next);
  const intptr_t fetchable = n - kAhead;
  for (intptr_t cl = 0; cl < 256; ++cl) {
    const intptr_t end = group[cl + 1];
    for (intptr_t b = 0; b < cl; ++b) seedAt[b] = start[Key(static_cast<int32_t>(b), static_cast<int32_t>(cl))];
    // Slots below this one hold positions v with s[v - 1] <= cl.
    const intptr_t notRising = start[Key(static_cast<int32_t>(cl), static_cast<int32_t>(cl)) + 1];
    for (intptr_t i = group[cl]; i < end; ++i) {
      if (i < fetchable) FetchAfter(s, n, sa, i + kAhead);
      const int32_t w = sa[i] + 1;
      if (w == n) continue;
      const intptr_t b = s[w];
      if (b < cl) {
        if (i < notRising) {
          const intptr_t at = seedAt[b]++;
          sa[at] = w;
          FetchSlot(sa + at, kStreamAhead);
        }
      } else if (b > cl || next[cl] > i) {
        const intptr_t at = next[b]++;
        sa[at] = w;
        FetchSlot(sa + at, kStreamAhead);
        // w went to the very next slot: a run of cl before w, each of whose
        // positions places the next in the slot after it; done at once.
        if (b == cl && at == i + 1 && LongRun(s, w + 1, n, static_cast<uint8_t>(cl))) {
          const intptr_t run = RunFrom(s, w + 9, n, static_cast<uint8_t>(cl)) - (w + 1);
          for (intptr_t k = 1; k <= run; ++k) sa[at + k] = static_cast<int32_t>(w + k);
          next[cl] = at + run + 1;
          i += run;
        }
      }
    }
  }
}

// True when s[x - len + 1 .. x] equals s[y - len + 1 .. y] (1 <= len, both
// start at 0 or above). Eight bytes at a time from the top: most substrings
// are a few bytes long, too short for a call to memcmp to pay. The word
// below the lowest one may reach 7 bytes into the zero area.
FORCE_INLINE bool SameBytesBelow(const uint8_t* s, intptr_t x, intptr_t y, intptr_t len) {
  for (; len >= 8; len -= 8, x -= 8, y -= 8) {
    if (LoadLE64(s + x - 7) != LoadLE64(s + y - 7)) return false;
  }
  if (len == 0) return true;
  // The top len bytes of the words ending at x and y.
  const uint64_t differ = LoadLE64(s + x - 7) ^ LoadLE64(s + y - 7);
  return (differ >> (8 * (8 - len))) == 0;
}

// Names the seeds in sa[0 .. m-1] (in order) by their substrings, whose
// lengths meta holds at seed / 2: equal substrings one name, names ascending
// from 0 in the order. Returns the number of names.
NOINLINE int32_t NameSeeds(const uint8_t* s, int32_t n, const int32_t* sa, int32_t m, int32_t* meta) {
  int32_t names = 0;
  int32_t prev = -1, prevLen = 0;
  for (int32_t i = 0; i < m; ++i) {
    if (i + kAhead < m) {
      const int32_t ahead = sa[i + kAhead];
      PREFETCH(meta + (ahead >> 1));
      PREFETCH(s + ahead);
    }
    const int32_t v = sa[i];
    const int32_t len = meta[v >> 1];
    const bool same = prev >= 0 && len == prevLen && len <= n && SameBytesBelow(s, v, prev, len);
    if (!same) {
      ++names;
      prev = v;
      prevLen = len;
    }
    meta[v >> 1] = names - 1;
  }
  return names;
}

}  // namespace

bool SortSeedsInduced(uint8_t* s, int32_t n, int32_t* sa, const int32_t* start, const int32_t* group,
                      const int32_t* groupFree, int32_t* scratch) {
  s[n] = 255;
  // The seeds into their buckets in position order; scratch[k] ends as the
  // end of bucket k's seeds.
  std::copy(start, start + 65536, scratch);
  int32_t m = 0;
  ForEachSeed(s, n, [&](int32_t v) {
    const int32_t at = scratch[KeyOf(s, v)]++;
    sa[at] = v;
    FetchSlot(sa + at, kStreamAhead);
    ++m;
  });
  if (m < 2) return true;

  // Seed substrings in order.
  PlaceSmaller(s, n, sa, start, group);
  PlaceGreater(s, n, sa, start, group, groupFree);

  // Where the block's level keeps its data: the seeds in order in
  // sa[0 .. m-1] (buckets ascend with their keys), a seed v's substring
  // length and then name in sa[m + v/2] (seeds are never adjacent, and
  // m <= n/2 keeps that within the array), the names in context order (seeds
  // by descending position) as the reduced string in the top m entries
  // sa[n+1-m .. n]. The level below works in sa[0 .. n-m].
  int32_t at = 0;
  for (int32_t c0 = 0; c0 < 255; ++c0) {
    for (int32_t c1 = c0 + 1; c1 < 256; ++c1) {
      const int32_t k = Key(c0, c1);
      for (int32_t j = start[k]; j < scratch[k]; ++j) sa[at++] = sa[j];
    }
  }
  assert(at == m);
  // A seed's substring: s[v] down to the next seed below it and one byte
  // more (the next seed's key; the byte after that only says it is a seed,
  // which the ordering already took into account). The lowest seed's runs to
  // the end of its context and equals no other: its length is above n.
  int32_t* const meta = sa + m;
  {
    int32_t below = -1;
    ForEachSeed(s, n, [&](int32_t v) {
      meta[v >> 1] = below < 0 ? n + 1 : v - below + 2;
      below = v;
    });
  }
  const int32_t names = NameSeeds(s, n, sa, m, meta);
  // Names in ascending seed position into sa[m .. 2m-1] (each entry moves
  // down or stays: the k-th seed is at least 2k + 1), then to the top,
  // reversed into context order.
  {
    int32_t k = 0;
    ForEachSeed(s, n, [&](int32_t v) {
      meta[k] = meta[v >> 1];
      ++k;
    });
  }
  int32_t* const reduced = sa + n + 1 - m;
  std::copy_backward(sa + m, sa + 2 * m, reduced + m);
  std::reverse(reduced, reduced + m);

  bool spareUsed = false;
  if (names < m) {
    if (!SortInts(reduced, sa, m, n + 1 - 2 * m, names, scratch, 65536, spareUsed, 1)) return false;
  } else {
    for (int32_t i = 0; i < m; ++i) sa[reduced[i]] = i;
  }

  // Seed positions in context order over the names; the order mapped back.
  {
    int32_t k = m;
    ForEachSeed(s, n, [&](int32_t v) { reduced[--k] = v; });
  }
  for (int32_t i = 0; i < m; ++i) {
    if (i + kAhead < m) PREFETCH(reduced + sa[i + kAhead]);
    sa[i] = reduced[sa[i]];
  }
  // Into the buckets, from the last key down: the seeds of one key go to
  // the start of its bucket, never below where they stand. scratch holds
  // the ends of the buckets' seeds, unless the recursion used it.
  if (spareUsed) {
    std::copy(start, start + 65536, scratch);
    ForEachSeed(s, n, [&](int32_t v) { ++scratch[KeyOf(s, v)]; });
  }
  int32_t* below = sa + m;  // one past the seeds not yet moved
  for (int32_t c0 = 254; c0 >= 0; --c0) {
    for (int32_t c1 = 255; c1 > c0; --c1) {
      const int32_t k = Key(c0, c1);
      const int32_t count = scratch[k] - start[k];
      if (count == 0) continue;
      std::copy_backward(below - count, below, sa + scratch[k]);
      below -= count;
    }
  }
  assert(below == sa);
  sa[start[Key(s[0], 0)]] = 0;  // position 0 alone, first in its group
  return true;
}
