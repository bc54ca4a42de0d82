// The inverse transform. In the normal sorting order the block was reversed
// before sorting, so the forward vector (from a slot to the slot of the
// next context) meets the bytes from the last to the first of the sorted
// block, which is the original order; in the reverse order the backward
// vector meets them from the first to the last.
//
// The walk takes two steps per dependent load. Slots are sorted by their
// contexts, so the first two bytes of a slot's context (its two-byte
// bucket) follow from the slot number alone: one search in the small table
// of bucket ends. The vector is then built with two steps folded into one
// entry, and each load of the walk, the one access that misses the caches,
// yields two bytes. The restored block is written over the transformed one
// and handed to the sink afterwards, so the calls stay out of the walk.
#include <cassert>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "sys/compiler.h"

using dravik3::cnt;
using dravik3::sa;

namespace {

// Blocks below this length are restored by the plain one-step walk: their
// vector stays in the caches, and the two-step tables (half a megabyte to
// clear and list) would cost more than the walk saves: with many small
// files every file is a block of its own.
constexpr int32_t kLaneLimit = 1 << 16;

// Work tables of the inverse, rebuilt for every block and used by nothing
// else. g_count holds, per two-byte bucket (first byte high), its size and
// then its next free slot. The non-empty buckets, in ascending order, are
// listed in g_end (the slot after the bucket) and g_pair (its two bytes).
// g_fast[h] is the listed bucket that holds slot h << shift, where the walk's
// search starts.
constexpr int kFastBits = 17;  // 256 KiB of search starts: stays in the L2 cache
uint32_t g_count[65536];
uint32_t g_end[65536];
uint16_t g_pair[65536];
uint16_t g_fast[1 << kFastBits];

// Counts the bytes of L into cnt and turns the counts into first slots.
void CountStarts(const uint8_t* L, int32_t n) {
  std::memset(cnt, 0, sizeof(cnt));
  for (int32_t p = 0; p < n; ++p) ++cnt[L[p]];
  ConPrint("\bH");
  int32_t a = n;
  for (int32_t c = 255; c >= 0; --c) {
    a -= cnt[c];
    cnt[c] = a;
  }
}

// Calls put(p) for p = primary, then 0 .. primary - 1, then primary + 1 ..
// n - 1: the slot of the primary index is the first of its byte value.
template <typename Put>
FORCE_INLINE void ForEachSlot(int32_t n, int32_t primary, Put put) {
  put(primary);
  for (int32_t p = 0; p < primary; ++p) put(p);
  for (int32_t p = primary + 1; p < n; ++p) put(p);
}

// The listed bucket that holds slot j.
FORCE_INLINE uint32_t BucketOf(uint32_t j, int shift) {
  uint32_t x = g_fast[j >> shift];
  while (g_end[x] <= j) ++x;
  return x;
}

// Calls visit(m, i) for every slot m in the order of ForEachSlot, with i the
// slot of the context one byte longer (i = LF(m): the rank of m's byte
// among the slots visited so far, above the first slot of that byte).
template <typename Visit>
FORCE_INLINE void ForEachStep(const uint8_t* L, int32_t n, int32_t primary, Visit visit) {
  uint32_t next[256];
  for (int c = 0; c < 256; ++c) next[c] = static_cast<uint32_t>(cnt[c]);
  ForEachSlot(n, primary, [&](int32_t m) { visit(static_cast<uint32_t>(m), next[L[m]]++); });
}

// One step of the two-step walk from slot pos, writing the two bytes met
// to out: along the forward vector (Forward) the bytes are those of pos's
// bucket, first byte first; along the backward one they are those of the
// slot reached, later byte high.
template <bool Forward>
FORCE_INLINE uint32_t Step(const uint32_t* vec, uint32_t pos, uint8_t* out, int shift) {
  const uint32_t next = vec[pos];
  if (Forward) {
    StoreLE16(out, static_cast<uint16_t>(__builtin_bswap16(g_pair[BucketOf(pos, shift)])));
  } else {
    StoreLE16(out, g_pair[BucketOf(next, shift)]);
  }
  return next;
}

// Chains walked at once. A single chain waits a full memory latency per
// step; this many independent ones keep the memory busy (measured on
// random data: 16 chains make a step about ten times cheaper than one).
constexpr int kLanes = 16;
// Marks along the cycle: slots that are multiples of the spacing, and the
// primary index. At most 65536 + 1 of them.
uint32_t g_markNext[65537];  // mark met next along the walk
uint32_t g_markLen[65537];   // steps from the mark to the next one

// Walks the two-step vector from the primary index for n >> 1 steps and
// writes the bytes met to out[0 .. (n & ~1) - 1]. The one cycle through the
// primary index is cut at marked slots into pieces that are walked side by
// side: a first pass measures each piece (walking from every mark to the
// next one met), the pieces are then put in order from the primary index,
// and a second pass walks each piece again and writes its bytes where they
// belong. Marks on another cycle of the vector (the two-step vector of a
// block of even length has two) are measured and never written.
template <bool Forward>
void Walk(uint8_t* out, int32_t n, uint32_t prim, int shift) {
  const uint32_t* const vec = reinterpret_cast<const uint32_t*>(sa);
  const uint32_t half = static_cast<uint32_t>(n) >> 1;
  assert(n >= kLaneLimit);
  // Marks every 1 << space slots: pieces long enough that ending one (a
  // mispredicted branch) is rare, many enough to keep the chains busy.
  int space = 8;
  while ((static_cast<uint32_t>(n - 1) >> space) >= 65536) ++space;
  const uint32_t mask = (1u << space) - 1;
  const uint32_t regular = ((static_cast<uint32_t>(n) - 1) >> space) + 1;  // marks 0 .. regular - 1
  const uint32_t primMark = (prim & mask) == 0 ? prim >> space : regular;
  const uint32_t marks = primMark == regular ? regular + 1 : regular;
  auto slotOf = [&](uint32_t x) { return x < regular ? x << space : prim; };
  auto markOf = [&](uint32_t pos) -> uint32_t {
    if ((pos & mask) == 0) return pos >> space;
    return pos == prim ? regular : UINT32_MAX;
  };

  // Pass 1: from every mark to the next one.
  struct Lane {
    uint32_t pos, mark, len;
  } lane[kLanes];
  uint32_t launched = 0;
  int active = 0;
  for (; active < kLanes && launched < marks; ++active, ++launched) lane[active] = {slotOf(launched), launched, 0};
  while (active > 0) {
    for (int k = 0; k < active; ++k) {
      Lane& a = lane[k];
      a.pos = vec[a.pos];
      ++a.len;
      const uint32_t met = markOf(a.pos);
      if (UNLIKELY(met != UINT32_MAX)) {
        g_markNext[a.mark] = met;
        g_markLen[a.mark] = a.len;
        if (launched < marks) {
          a = {slotOf(launched), launched, 0};
          ++launched;
        } else {
          a = lane[--active];
          --k;
        }
      }
    }
  }

  // The pieces in walking order from the primary index: the step at which
  // each piece starts, UINT32_MAX for pieces not walked.
  // A damaged block may bring the walk back to a piece before it has taken
  // n >> 1 steps; the later start wins and the bytes skipped stay as they
  // were, which is harmless garbage.
  {
    uint32_t x = primMark, t = 0;
    // The starts go to g_count, free once the vector is built (65536
    // entries); the extra mark of the primary index keeps its own.
    uint32_t startPrim = UINT32_MAX;
    auto start = [&](uint32_t m) -> uint32_t& { return m < 65536 ? g_count[m] : startPrim; };
    for (uint32_t y = 0; y < marks; ++y) start(y) = UINT32_MAX;
    while (t < half) {
      start(x) = t;
      t += g_markLen[x];
      x = g_markNext[x];
    }
    // Pass 2: each piece walked again, its bytes written from its start.
    struct Piece {
      uint32_t pos, t, end;
    } piece[kLanes];
    uint32_t y = 0;
    active = 0;
    auto launch = [&](Piece& p) -> bool {
      for (; y < marks; ++y) {
        const uint32_t t0 = start(y);
        if (t0 == UINT32_MAX) continue;
        const uint32_t e = t0 + g_markLen[y];
        p = {slotOf(y), t0, e < half ? e : half};
        ++y;
        return true;
      }
      return false;
    };
    while (active < kLanes && launch(piece[active])) ++active;
    while (active > 0) {
      for (int k = 0; k < active; ++k) {
        Piece& p = piece[k];
        p.pos = Step<Forward>(vec, p.pos, out + 2 * p.t, shift);
        if (UNLIKELY(++p.t == p.end)) {
          if (!launch(p)) {
            p = piece[--active];
            --k;
          }
        }
      }
    }
  }
}

// Restores the block from L in place; cnt holds the first slots. Slot j of
// the two-step vector is the slot two steps on, and its bucket the two
// bytes met on the way. One slot breaks the bucket order: j0, the first slot
// of byte s0 = L[primary], whose context is s0 alone (the slot of the first
// position of the sorted block); the step from it wraps round to the primary
// index. It is counted in bucket (s0, 0), whose first slot it is, and its
// second byte is never read: a walk meets j0 only at its very end.
void RestoreBlock(uint8_t* L, int32_t n, int32_t primary) {
  assert(n >= kLaneLimit && primary >= 0 && primary < n);
  uint32_t* const vec = reinterpret_cast<uint32_t*>(sa);
  const uint32_t prim = static_cast<uint32_t>(primary);
  const uint8_t s0 = L[primary];
  const uint32_t j0 = static_cast<uint32_t>(cnt[s0]);

  // The bucket of the slot LF(LF(m)) is (L[i], L[m]) with i = LF(m).
  std::memset(g_count, 0, sizeof(g_count));
  ForEachStep(L, n, primary, [&](uint32_t m, uint32_t i) {
    const uint32_t low = i == prim ? 0 : L[m];
    ++g_count[(static_cast<uint32_t>(L[i]) << 8) | low];
  });
  int shift = 0;
  while ((static_cast<uint32_t>(n - 1) >> shift) >= (1u << kFastBits)) ++shift;
  uint32_t end = 0, listed = 0, h = 0;
  for (uint32_t b = 0; b < 65536; ++b) {
    const uint32_t size = g_count[b];
    if (size == 0) continue;
    g_count[b] = end;
    end += size;
    g_end[listed] = end;
    g_pair[listed] = static_cast<uint16_t>(b);
    for (; (h << shift) < end && h < (1u << kFastBits); ++h) g_fast[h] = static_cast<uint16_t>(listed);
    ++listed;
  }
  assert(end == static_cast<uint32_t>(n) && g_count[s0 << 8] == j0);
  g_count[s0 << 8] = j0 + 1;  // j0 is filled apart

  if (st.order != 0) {
    // vec[j] = the slot two steps on along the forward vector (the inverse
    // of LF twice); the walk meets F(j) and then F of the next slot, which
    // are the two bytes of j's bucket.
    ForEachStep(L, n, primary, [&](uint32_t m, uint32_t i) {
      if (UNLIKELY(i == prim)) {
        vec[j0] = m;
        return;
      }
      vec[g_count[(static_cast<uint32_t>(L[i]) << 8) | L[m]]++] = m;
    });
    Walk<true>(L, n, prim, shift);
    // An odd block ends on j0, whose first byte is s0.
    if (n & 1) L[n - 1] = s0;
    return;
  }
  // vec[m] = LF(LF(m)) along the backward vector; the bucket of the slot
  // reached holds the two bytes met on the way, the later one high.
  uint8_t last = 0;
  ForEachStep(L, n, primary, [&](uint32_t m, uint32_t i) {
    if (UNLIKELY(i == prim)) {
      vec[m] = j0;
      last = L[m];  // the walk's last byte: the step into the primary index
      return;
    }
    vec[m] = g_count[(static_cast<uint32_t>(L[i]) << 8) | L[m]]++;
  });
  Walk<false>(L, n, prim, shift);
  if (n & 1) L[n - 1] = last;
}

// Restores a block shorter than kLaneLimit from L in place, one step per
// load: each vector entry holds the next slot and, in its low 8 bits, the
// byte to write, so the walk never reads L. cnt holds the first slots.
void RestoreSmallBlock(uint8_t* L, int32_t n, int32_t primary) {
  uint32_t* const vec = reinterpret_cast<uint32_t*>(sa);
  if (st.order != 0) {
    // Forward vector: the slot of each byte's next occurrence, with that
    // occurrence's byte.
    ForEachSlot(n, primary, [&](int32_t p) { vec[cnt[L[p]]++] = (static_cast<uint32_t>(p) << 8) | L[p]; });
  } else {
    // Backward vector: each slot's byte with the slot it leads to.
    ForEachSlot(n, primary, [&](int32_t p) { vec[p] = (static_cast<uint32_t>(cnt[L[p]]++) << 8) | L[p]; });
  }
  uint32_t e = vec[primary];
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t pos = e >> 8;
    assert(pos < static_cast<uint32_t>(n));
    const uint32_t next = vec[pos];
    L[k] = static_cast<uint8_t>(e);
    e = next;
  }
}

}  // namespace

void InvertBlock(uint8_t* L, int32_t n, int32_t primary, void (*sink)(unsigned char)) {
  CountStarts(L, n);
  if (n >= kLaneLimit) {
    RestoreBlock(L, n, primary);
  } else {
    RestoreSmallBlock(L, n, primary);
  }
  for (int32_t k = 0; k < n; ++k) sink(L[k]);
}

int32_t DecodeTransformed(uint8_t* p, int32_t* primary) {
  const int32_t n = DcDecode(p, st.block);
  *primary = 0;
  if (n == 0) return 0;
  // The coder already rejects lengths above the block size; a damaged
  // primary index is caught here, before any vector is built.
  if (n < 0 || n > st.block) FatalDamaged();
  *primary = DcDecodeInt(0);
  if (*primary < 0 || *primary >= n) FatalDamaged();
  return n;
}

void InvertDecoded(uint8_t* p, int32_t n, int32_t primary, void (*sink)(unsigned char)) {
  assert(!dravik3::IndexAreaLent());
  InvertBlock(p, n, primary, sink);
}

uint32_t DecodeBlock(uint8_t* p, void (*sink)(unsigned char)) {
  assert(!dravik3::IndexAreaLent());
  ConPrint("\bI");
  int32_t primary;
  const int32_t n = DecodeTransformed(p, &primary);
  if (n == 0) return 0;
  InvertBlock(p, n, primary, sink);
  return static_cast<uint32_t>(n);
}
