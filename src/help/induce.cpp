// The induced seed sort: orders a block's seeds in time linear in the block,
// whatever the data, for every run that prints no statistics of the kernel.
//
// The seed of a run of contexts is where the induction passes start from, so
// the seeds' own order can be induced too, from any order of them within
// their buckets: a right-to-left pass from the seeds, a left-to-right one
// from everything it placed, and a third pass that places each seed after
// the position behind it leave the seeds ordered by their seed substrings
// (the bytes from a seed down to the next seed and one byte beyond it).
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
#include "sys/compiler.h"

namespace {

// Buckets keyed by the context's first two bytes, first in the high half.
FORCE_INLINE int32_t Key(int32_t first, int32_t second) { return (first << 8) | second; }

// The key of position v >= 1: s[v] high, s[v - 1] low.
FORCE_INLINE int32_t KeyOf(const uint8_t* s, intptr_t v) { return LoadLE16(s + v - 1); }

// Deepest recursion: each level at most halves the string, so 2^30 bytes
// never take more than 31 levels.
constexpr int kMaxLevels = 32;

// Calls f(v) for every seed v of the block in ascending order: v (1 <= v <=
// n - 1) is a seed when s[v - 1] > s[v] and s[v - 1] >= s[v - 2]. Reads
// s[-1 .. n]; s[n] must be 255 (it keeps v = n out).
template <typename F>
FORCE_INLINE void ForEachSeed(const uint8_t* s, int32_t n, F f) {
  // Seeds at q + 1 for q = 0 .. n - 1 gathered 64 at a time as bits, without
  // a branch per byte: whether a byte starts a seed follows the data.
  for (int32_t q0 = 0; q0 < n; q0 += 64) {
    const int32_t m = std::min(64, n - q0);
    uint64_t bits = 0;
    for (int32_t j = 0; j < m; ++j) {
      const int32_t q = q0 + j;
      bits |= static_cast<uint64_t>((s[q] > s[q + 1]) & (s[q] >= s[q - 1])) << j;
    }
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

// Symbol counts of t[0 .. n-1] into b[0 .. k-1].
void CountSymbols(const int32_t* t, int32_t n, int32_t* b, int32_t k) {
  std::fill(b, b + k, 0);
  for (int32_t i = 0; i < n; ++i) ++b[t[i]];
}

// Bucket starts (heads) or ends (tails, one past) from the counts.
void BucketEdges(const int32_t* t, int32_t n, int32_t* b, int32_t k, bool ends) {
  CountSymbols(t, n, b, k);
  int32_t sum = 0;
  for (int32_t c = 0; c < k; ++c) {
    sum += b[c];
    b[c] = ends ? sum : sum - b[c];
  }
}

// Calls f(p) for every leftmost S position p of t, from the last to the first.
template <typename F>
void ForEachLeftmostS(const int32_t* t, int32_t n, F f) {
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
void InduceL(const int32_t* t, int32_t* sa, int32_t n, int32_t* b, int32_t k) {
  BucketEdges(t, n, b, k, false);
  // An L position's predecessor is L when its symbol is not below it.
  auto entry = [t](int32_t j) { return j > 0 && t[j - 1] >= t[j] ? j : ~j; };
  sa[b[t[n - 1]]++] = entry(n - 1);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = sa[i];
    if (v > 0) {
      const int32_t j = v - 1;
      sa[b[t[j]]++] = entry(j);
      sa[i] = kKeep ? ~v : 0;
    } else if (v < 0) {
      sa[i] = ~v;  // its predecessor is S: the next pass places it
    }
  }
}

// Right-to-left pass: places every S position from the end of its bucket.
// An S position's predecessor is S when its symbol is not above it; a
// position placed with ~ is a leftmost S one (or 0).
void InduceS(const int32_t* t, int32_t* sa, int32_t n, int32_t* b, int32_t k) {
  BucketEdges(t, n, b, k, true);
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t v = sa[i];
    if (v > 0) {
      const int32_t j = v - 1;
      sa[--b[t[j]]] = j > 0 && t[j - 1] <= t[j] ? j : ~j;
    }
  }
}

// Sorts the suffixes of t[0 .. n-1] (symbols 0 .. k-1) into sa[0 .. n-1].
// sa has n + fs entries: sa[n .. n+fs-1] is free work space, and t lies
// right above it or anywhere else this level does not write. The bucket
// table (k entries) goes into that free space when it fits, else into
// spare (spareSize entries, shared by all levels). Returns false, with sa
// undefined, when neither holds it.
//
// Where a level keeps its data: its sorted leftmost S positions in
// sa[0 .. m-1], their names first in sa[m .. m + n/2] (by position / 2:
// two of them are never adjacent), then as the reduced string in the top m
// entries sa[n+fs-m .. n+fs-1]. The level below works in sa[0 .. n+fs-m-1],
// its own free space being this level's less the 2m entries now used; after
// it returns, the top m entries hold the positions for mapping its order
// back.
NOINLINE bool SortInts(const int32_t* t, int32_t* sa, int32_t n, int32_t fs, int32_t k, int32_t* spare, int32_t spareSize,
              int level) {
  assert(n >= 1 && level < kMaxLevels);
  if (n == 1) {
    sa[0] = 0;
    return true;
  }
  int32_t* const b = k <= fs ? sa + n : k <= spareSize ? spare : nullptr;
  if (b == nullptr) return false;

  // Stage 1: the leftmost S substrings sorted by induction from the leftmost
  // S positions placed at their buckets' ends in any order.
  std::fill(sa, sa + n, 0);
  BucketEdges(t, n, b, k, true);
  int32_t m = 0;
  ForEachLeftmostS(t, n, [&](int32_t p) {
    sa[--b[t[p]]] = p;
    ++m;
  });
  InduceL<false>(t, sa, n, b, k);
  InduceS(t, sa, n, b, k);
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
      const int32_t p = sa[i];
      const int32_t len = sa[m + (p >> 1)];
      const bool same = prev >= 0 && len == prevLen && p + len <= n && prev + len <= n &&
                        std::equal(t + p, t + p + len, t + prev);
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
    if (!SortInts(reduced, sa, m, fs + n - 2 * m, names, spare, spareSize, level + 1)) return false;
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
  for (int32_t i = 0; i < m; ++i) sa[i] = reduced[sa[i]];
  std::fill(sa + m, sa + n, 0);
  BucketEdges(t, n, b, k, true);
  for (int32_t i = m - 1; i >= 0; --i) {
    const int32_t p = sa[i];
    sa[i] = 0;
    sa[--b[t[p]]] = p;
  }
  InduceL<true>(t, sa, n, b, k);
  InduceS(t, sa, n, b, k);
  for (int32_t i = 0; i < n; ++i) {
    if (sa[i] < 0) sa[i] = ~sa[i];
  }
  return true;
}

// ---- The block's level: bytes, two-byte buckets, the seeds ---------------
//
// Contexts run from a position down to s[0]; the engine's buckets and groups
// (see the engine's comments) are used as they are. Within a bucket (b, c),
// b < c, the seeds come first, and every position of a group c placed by the
// right-to-left pass lies in its buckets (b, c) with b <= c.

// Right-to-left pass from the seeds: places every position that is not a
// seed and whose context is smaller than that of the position before it.
NOINLINE void PlaceSmaller(const uint8_t* s, int32_t* sa, const int32_t* start, const int32_t* group) {
  int32_t end[256];
  for (int32_t c = 255; c >= 0; --c) {
    if (group[c] == group[c + 1]) continue;
    for (int32_t b = 0; b <= c; ++b) end[b] = start[Key(b, c) + 1];
    const int32_t lo = start[Key(c, c) + 1];
    for (int32_t j = group[c + 1] - 1; j >= lo; --j) {
      const int32_t w = sa[j] + 1;
      const int32_t b = s[w];
      if (b <= c) sa[--end[b]] = w;
    }
    int32_t f = end[c];
    for (int32_t j = lo - 1; f <= j; --j) {
      const int32_t w = sa[j] + 1;
      if (s[w] == c) sa[--f] = w;
    }
  }
}

// Left-to-right pass: places every position whose context is greater than
// that of the position before it. next[c] starts at group c's first free
// slot (after position 0 in its group).
NOINLINE void PlaceGreater(const uint8_t* s, int32_t n, int32_t* sa, const int32_t* group, const int32_t* groupFree) {
  int32_t next[256];
  std::copy(groupFree, groupFree + 256, next);
  for (int32_t cl = 0; cl < 256; ++cl) {
    for (int32_t i = group[cl]; i < group[cl + 1]; ++i) {
      const int32_t w = sa[i] + 1;
      if (w == n) continue;
      const int32_t b = s[w];
      if (b > cl || (b == cl && next[cl] > i)) sa[next[b]++] = w;
    }
  }
}

// Places the seeds, in the order of the positions behind them, from the end
// of their seed areas (seedEnd[k]): a seed's predecessor lies in a bucket
// (c, x) with x <= c, and the seed then in (b, c) with b < c.
NOINLINE void PlaceSeeds(const uint8_t* s, int32_t* sa, const int32_t* start, const int32_t* group, const int32_t* seedEnd) {
  int32_t end[256];
  for (int32_t c = 255; c >= 1; --c) {
    if (group[c] == group[c + 1]) continue;
    for (int32_t b = 0; b < c; ++b) end[b] = seedEnd[Key(b, c)];
    for (int32_t j = start[Key(c, c) + 1] - 1; j >= group[c]; --j) {
      const int32_t w = sa[j] + 1;
      const int32_t b = s[w];
      if (b < c) sa[--end[b]] = w;
    }
  }
}

// Names the seeds in sa[0 .. m-1] (in order) by their substrings, whose
// lengths meta holds at seed / 2: equal substrings one name, names ascending
// from 0 in the order. Returns the number of names.
NOINLINE int32_t NameSeeds(const uint8_t* s, int32_t n, const int32_t* sa, int32_t m, int32_t* meta) {
  int32_t names = 0;
  int32_t prev = -1, prevLen = 0;
  for (int32_t i = 0; i < m; ++i) {
    const int32_t v = sa[i];
    const int32_t len = meta[v >> 1];
    const bool same = prev >= 0 && len == prevLen && len <= n &&
                      std::memcmp(s + v - len + 1, s + prev - len + 1, static_cast<size_t>(len)) == 0;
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
    sa[scratch[KeyOf(s, v)]++] = v;
    ++m;
  });
  if (m < 2) return true;

  // Seed substrings in order.
  PlaceSmaller(s, sa, start, group);
  PlaceGreater(s, n, sa, group, groupFree);
  PlaceSeeds(s, sa, start, group, scratch);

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

  if (names < m) {
    if (!SortInts(reduced, sa, m, n + 1 - 2 * m, names, scratch, 65536, 1)) return false;
  } else {
    for (int32_t i = 0; i < m; ++i) sa[reduced[i]] = i;
  }

  // Seed positions in context order over the names; the order mapped back.
  {
    int32_t k = m;
    ForEachSeed(s, n, [&](int32_t v) { reduced[--k] = v; });
  }
  for (int32_t i = 0; i < m; ++i) sa[i] = reduced[sa[i]];
  // Into the buckets from the last seed down: the run of seeds of one key
  // goes to the start of its bucket, never below where it stands.
  for (int32_t i = m - 1; i >= 0;) {
    const int32_t k = KeyOf(s, sa[i]);
    int32_t first = i;
    while (first > 0 && KeyOf(s, sa[first - 1]) == k) --first;
    for (int32_t j = i; j >= first; --j) sa[start[k] + (j - first)] = sa[j];
    i = first - 1;
  }
  sa[start[Key(s[0], 0)]] = 0;  // position 0 alone, first in its group
  return true;
}
