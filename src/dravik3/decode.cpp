// The inverse transform. In the normal sorting order the block was reversed
// before sorting, so the forward vector (from a slot to the slot of the
// next context) meets the bytes from the last to the first of the sorted
// block, which is the original order; in the reverse order the backward
// vector meets them from the first to the last.
//
// The walk along the vector is one chain of dependent loads into a table
// that outgrows the caches: one chain waits a full memory latency per byte.
// A long block is therefore cut into pieces at marked slots, and many
// pieces are walked side by side, one pass over the vector in all: each
// byte is written, in walking order, to a chunk of a staging area, and a
// list of segments records which piece and which offset in it each run of
// staged bytes belongs to. Once every piece is walked, the pieces are
// chained from the primary index, which gives each its place in the block,
// and the segments are copied there. The restored block is written over the
// transformed one and handed to the sink afterwards in one span: the
// container writes it with one call per output, not one per byte.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "sys/compiler.h"


namespace {

// Blocks below this length are restored by the plain one-step walk: their
// vector stays in the caches, and the marks and segments would cost more
// than they save: with many small files every file is a block of its own.
constexpr int32_t kLaneLimit = 1 << 16;
// Chains walked at once. A single chain waits a full memory latency per
// step; this many independent ones keep the memory busy (measured with a
// pointer chase over 16 MiB: 16 chains make a load about thirty times
// cheaper than one). An unpacked vector (above 16 MiB) is far beyond the
// caches, where a load waits longer than 16 steps of the other lanes take
// even with its entry asked for a round ahead: twice as many lanes walk
// such a block about a sixth faster (1 GiB of text; 48 or 64 lanes are no
// faster than 32).
template <bool Packed>
constexpr int kLanes = Packed ? 16 : 32;
constexpr int kMaxLanes = kLanes<false>;
// Blocks up to this length keep each slot's byte in the low 8 bits of its
// vector entry beside the next slot, so the walk needs no search for it.
constexpr int32_t kPackedLimit = 1 << 24;
// Marks are every 1 << space slots, space >= kMinSpace, chosen so that
// there are at most 65536 of them (plus the primary index).
constexpr int kMinSpace = 8;
constexpr int kMaxSpace = 15;  // blocks of up to 2^31 - 1 bytes
constexpr uint32_t kMaxMarks = 65536 + 1;
constexpr uint32_t kNoMark = UINT32_MAX;
// The staging area is cut into chunks of 1 << space bytes: at most 65536
// fit in the block area, and each lane may hold one more, partly filled.
constexpr uint32_t kMaxSegments = 65536 + kMaxLanes + kMaxMarks;
// Search starts of the byte search: slot h << shift has byte inv.fast[h].
constexpr int kFastBits = 16;

// A run of staged bytes: `len` bytes at staging offset `from` are bytes
// `off` .. `off + len - 1` of the piece that starts at mark `mark`.
struct Segment {
  uint32_t from, len, mark, off;
};

}  // namespace

namespace dravik3 {

// Work tables of the inverse, rebuilt for every block and used by nothing
// else (the forward transform keeps its own). One set per engine: blocks are
// inverted by one thread, the run's main thread, one at a time.
struct InverseTables {
  // first[c]: the first slot whose context begins with byte c; first[256]
  // is the block length. During the vector's construction first[c] runs on
  // as the next free slot of c, in a copy.
  uint32_t first[257];
  uint8_t fast[1 << kFastBits];
  // Per mark: the mark met next along the walk, the steps to it, and where
  // its piece starts in the block (kNoMark: not on the primary's cycle).
  uint32_t markNext[kMaxMarks];
  uint32_t markLen[kMaxMarks];
  uint32_t markStart[kMaxMarks];
  Segment seg[kMaxSegments];
  // Chunks past the block area's end (one per lane at most).
  uint8_t spare[kMaxLanes << kMaxSpace];
};

void InverseTablesDelete::operator()(InverseTables* t) const noexcept { std::free(t); }

std::unique_ptr<InverseTables, InverseTablesDelete> NewInverseTables() {
  // Untouched until a block is inverted: packing never takes its pages.
  return std::unique_ptr<InverseTables, InverseTablesDelete>(
      static_cast<InverseTables*>(std::malloc(sizeof(InverseTables))));
}

}  // namespace dravik3

namespace {

// The inverse of one block: the engine's tables and index array, the order
// the block was sorted in, and where the progress letter goes.
struct Inverter {
  dravik3::InverseTables& inv;
  int32_t* const sa;
  const Engine& engine;

// Counts the bytes of L and turns the counts into first slots in inv.first.
void CountStarts(const uint8_t* L, int32_t n) {
  // Four tables side by side, so that runs of one byte value do not wait on
  // their own increments.
  uint32_t count[4][256] = {};
  int32_t p = 0;
  for (; p + 4 <= n; p += 4) {
    ++count[0][L[p]];
    ++count[1][L[p + 1]];
    ++count[2][L[p + 2]];
    ++count[3][L[p + 3]];
  }
  for (; p < n; ++p) ++count[0][L[p]];
  engine.Report("\bH");
  uint32_t a = 0;
  for (int c = 0; c < 256; ++c) {
    inv.first[c] = a;
    a += count[0][c] + count[1][c] + count[2][c] + count[3][c];
  }
  inv.first[256] = a;
}

// Calls put(p) for p = primary, then 0 .. primary - 1, then primary + 1 ..
// n - 1: the slot of the primary index is the first of its byte value.
template <typename Put>
static FORCE_INLINE void ForEachSlot(int32_t n, int32_t primary, Put put) {
  put(primary);
  for (int32_t p = 0; p < primary; ++p) put(p);
  for (int32_t p = primary + 1; p < n; ++p) put(p);
}

// Builds the vector of the walk in sa: along the forward vector (Forward)
// entry i leads to the slot p with LF(p) = i, and the byte met at i is
// L[p]; along the backward one entry p leads to LF(p), and the byte met is
// L[p]. Packed entries hold the next slot above the byte (n <= 2^24).
template <bool Forward, bool Packed>
void BuildVector(const uint8_t* L, int32_t n, int32_t primary) {
  uint32_t* const vec = reinterpret_cast<uint32_t*>(sa);
  uint32_t next[256];
  std::memcpy(next, inv.first, sizeof(next));
  ForEachSlot(n, primary, [&](int32_t p) {
    const uint32_t c = L[p];
    const uint32_t slot = static_cast<uint32_t>(p);
    if (Forward) {
      vec[next[c]++] = Packed ? (slot << 8) | c : slot;
    } else {
      vec[p] = Packed ? (next[c]++ << 8) | c : next[c]++;
    }
  });
}

// Sets up the byte search of unpacked walks: the byte of slot h << shift
// for every h. Returns shift.
int SetUpByteSearch(int32_t n) {
  int shift = 0;
  while ((static_cast<uint32_t>(n - 1) >> shift) >= (1u << kFastBits)) ++shift;
  uint32_t c = 0;
  for (uint32_t h = 0; (h << shift) < static_cast<uint32_t>(n); ++h) {
    while (inv.first[c + 1] <= (h << shift)) ++c;
    inv.fast[h] = static_cast<uint8_t>(c);
  }
  return shift;
}

// The byte whose contexts hold slot j (j < n = first[256], so the search
// ends within the table).
FORCE_INLINE uint32_t ByteOfSlot(uint32_t j, int shift) {
  uint32_t c = inv.fast[j >> shift];
  while (inv.first[c + 1] <= j) ++c;
  return c;
}

// Walks the vector built by BuildVector from every mark to the next one,
// kLanes<Packed> pieces side by side, and stages the bytes met; then chains the
// pieces from the primary index and copies the staged bytes to their
// places in L[0 .. n-1]. Marks are the slots that are multiples of
// 1 << space, and the primary index.
//
// The vector is a permutation of the slots whatever L holds, so every
// piece ends at a mark, no slot belongs to two pieces and at most n bytes
// are staged. A damaged block may have more than one cycle: pieces off the
// primary's cycle are walked but not placed, and a cycle shorter than the
// block is placed round and round until n bytes are reached, the later
// round winning; what the walk never reaches stays as staged, which is
// harmless garbage.
template <bool Forward, bool Packed>
void Walk(uint8_t* L, int32_t n, uint32_t prim) {
  const uint32_t* const vec = reinterpret_cast<const uint32_t*>(sa);
  const uint32_t size = static_cast<uint32_t>(n);
  assert(n >= kLaneLimit);
  const int shift = Packed ? 0 : SetUpByteSearch(n);
  constexpr int lanes = kLanes<Packed>;
  // Pieces long enough that ending one (a mispredicted branch and some
  // bookkeeping) is rare, and many enough to keep the lanes busy to the end.
  int space = kMinSpace;
  while (((size - 1) >> space) >= 65536) ++space;
  assert(space <= kMaxSpace);
  const uint32_t mask = (1u << space) - 1;
  const uint32_t regular = ((size - 1) >> space) + 1;  // marks 0 .. regular - 1
  const uint32_t primMark = (prim & mask) == 0 ? prim >> space : regular;
  const uint32_t marks = primMark == regular ? regular + 1 : regular;
  auto slotOf = [&](uint32_t x) { return x < regular ? x << space : prim; };
  auto markOf = [&](uint32_t pos) -> uint32_t {
    if ((pos & mask) == 0) return pos >> space;
    return pos == prim ? regular : kNoMark;
  };

  // Staging: chunks of 1 << space bytes, the first `inBlock` of them in L
  // (whose transformed bytes the vector no longer needs), the rest in
  // inv.spare. A lane takes a new chunk as soon as its chunk is full, so
  // while it takes chunk k the other lanes hold at most lanes - 1 chunks
  // not yet full, and at least k - lanes + 1 chunks are full, with at most
  // n bytes staged in all: k < inBlock + lanes.
  const uint32_t chunk = 1u << space;
  const uint32_t inBlock = size >> space;
  uint32_t chunksTaken = 0;
  auto chunkAt = [&](uint32_t k) -> uint8_t* {
    assert(k < inBlock + lanes);
    return k < inBlock ? L + (static_cast<size_t>(k) << space) : inv.spare + ((k - inBlock) << space);
  };
  uint32_t segments = 0;

  // The lanes' hot state (the slot to load next, where the next byte goes)
  // in arrays of its own, apart from what only the end of a chunk or a
  // piece needs: the step then touches two small arrays.
  uint32_t pos[lanes];
  uint8_t* w[lanes];
  struct Lane {
    uint32_t mark;       // the mark the piece started at
    uint8_t* end;        // end of the lane's chunk
    uint8_t* segStart;   // first byte of the open segment
    uint32_t segFrom;    // its staging offset
    uint32_t segOff;     // its offset in the piece
  } lane[lanes];
  auto takeChunk = [&](int k) {
    const uint32_t c = chunksTaken++;
    w[k] = lane[k].segStart = chunkAt(c);
    lane[k].end = w[k] + chunk;
    lane[k].segFrom = c << space;
  };
  // Closes lane k's open segment (if it holds bytes); the next one starts
  // where it ended. segOff then counts the piece's steps so far.
  auto closeSegment = [&](int k) {
    Lane& a = lane[k];
    const uint32_t len = static_cast<uint32_t>(w[k] - a.segStart);
    if (len == 0) return;
    assert(segments < kMaxSegments);
    inv.seg[segments++] = {a.segFrom, len, a.mark, a.segOff};
    a.segStart = w[k];
    a.segFrom += len;
    a.segOff += len;
  };
  uint32_t launched = 0;
  auto startPiece = [&](int k) {
    pos[k] = slotOf(launched);
    lane[k].mark = launched++;
    lane[k].segOff = 0;
  };
  int active = 0;
  for (; active < lanes && launched < marks; ++active) {
    takeChunk(active);
    startPiece(active);
  }
  while (active > 0) {
    for (int k = 0; k < active; ++k) {
      const uint32_t at = pos[k];
      const uint32_t e = vec[at];
      uint32_t next, byte;
      if (Packed) {
        next = e >> 8;
        byte = e & 0xff;
      } else {
        next = e;
        byte = ByteOfSlot(Forward ? at : next, shift);
      }
      // The entry this lane loads next round: asked for now, it is on its
      // way while the other lanes step, whatever the reorder window holds.
      // The vector is a permutation, so next < n.
      PREFETCH(vec + next);
      *w[k]++ = static_cast<uint8_t>(byte);
      pos[k] = next;
      if (UNLIKELY(w[k] == lane[k].end)) {
        closeSegment(k);
        takeChunk(k);
      }
      const uint32_t met = markOf(next);
      if (UNLIKELY(met != kNoMark)) {
        closeSegment(k);
        inv.markNext[lane[k].mark] = met;
        inv.markLen[lane[k].mark] = lane[k].segOff;
        if (launched < marks) {
          startPiece(k);
        } else {
          --active;
          pos[k] = pos[active];
          w[k] = w[active];
          lane[k] = lane[active];
          --k;
        }
      }
    }
  }

  // Each piece's place in the block, in walking order from the primary
  // index. Every step adds at least 1, so this ends within n steps.
  for (uint32_t x = 0; x < marks; ++x) inv.markStart[x] = kNoMark;
  for (uint32_t x = primMark, t = 0; t < size; x = inv.markNext[x]) {
    inv.markStart[x] = t;
    t += inv.markLen[x];
  }

  // The staged bytes in L move aside into the vector's area, free now, and
  // every segment of a placed piece is copied to its place.
  uint8_t* const staged = reinterpret_cast<uint8_t*>(sa);
  const size_t stagedInBlock = static_cast<size_t>(inBlock) << space;
  std::memcpy(staged, L, stagedInBlock);
  for (uint32_t s = 0; s < segments; ++s) {
    const Segment& g = inv.seg[s];
    const uint32_t start = inv.markStart[g.mark];
    if (start == kNoMark) continue;
    const uint64_t t = static_cast<uint64_t>(start) + g.off;
    if (t >= size) continue;
    const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(g.len, size - t));
    const uint8_t* from = g.from < stagedInBlock ? staged + g.from : inv.spare + (g.from - stagedInBlock);
    std::memcpy(L + t, from, len);
  }
}

// Restores the block from L in place; inv.first holds the first slots.
//
// The backward vector is built in one sequential pass, the forward one by
// scattering over 256 places at once, which costs more than the walk saves
// by it. So packed blocks of the reverse order are walked backward too: from
// the primary index the backward walk meets the bytes from the last to the
// first, and one reversal puts them in order. Unpacked (longer) blocks keep
// the forward walk, whose byte search depends on a slot already known
// rather than on the one being loaded.
template <bool Packed>
void RestoreBlock(uint8_t* L, int32_t n, int32_t primary) {
  assert(n >= kLaneLimit && primary >= 0 && primary < n);
  if (engine.set.order != 0 && Packed) {
    BuildVector<false, true>(L, n, primary);
    Walk<false, true>(L, n, static_cast<uint32_t>(primary));
    ReverseBytes(L, static_cast<size_t>(n));
  } else if (engine.set.order != 0) {
    BuildVector<true, Packed>(L, n, primary);
    Walk<true, Packed>(L, n, static_cast<uint32_t>(primary));
  } else {
    BuildVector<false, Packed>(L, n, primary);
    Walk<false, Packed>(L, n, static_cast<uint32_t>(primary));
  }
}

// Restores a block shorter than kLaneLimit from L in place, one step per
// load: each vector entry holds the next slot and, in its low 8 bits, the
// byte to write, so the walk never reads L. inv.first holds the first
// slots.
void RestoreSmallBlock(uint8_t* L, int32_t n, int32_t primary) {
  uint32_t* const vec = reinterpret_cast<uint32_t*>(sa);
  if (engine.set.order != 0) {
    BuildVector<true, true>(L, n, primary);
  } else {
    BuildVector<false, true>(L, n, primary);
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

};

}  // namespace

void InvertBlock(Engine& e, uint8_t* L, int32_t n, int32_t primary, BlockSink sink) {
  Inverter inverter{*e.inverse, e.sa, e};
  inverter.CountStarts(L, n);
  if (n < kLaneLimit) {
    inverter.RestoreSmallBlock(L, n, primary);
  } else if (n <= kPackedLimit) {
    inverter.RestoreBlock<true>(L, n, primary);
  } else {
    inverter.RestoreBlock<false>(L, n, primary);
  }
  sink(L, static_cast<size_t>(n));
}

int32_t DecodeTransformed(Coder& coder, int32_t limit, uint8_t* p, int32_t* primary) {
  const int32_t n = DcDecode(coder, p, limit);
  *primary = 0;
  if (n == 0) return 0;
  // The coder already rejects lengths above the block size; a damaged
  // primary index is caught here, before any vector is built.
  if (n < 0 || n > limit) FatalDamaged();
  *primary = DcDecodeInt(coder, 0);
  if (*primary < 0 || *primary >= n) FatalDamaged();
  return n;
}

void InvertDecoded(Engine& e, uint8_t* p, int32_t n, int32_t primary, BlockSink sink) {
  assert(!e.indexLent);
  InvertBlock(e, p, n, primary, sink);
}

uint32_t DecodeBlock(Engine& e, Coder& coder, uint8_t* p, BlockSink sink) {
  assert(!e.indexLent);
  e.Report("\bI");
  int32_t primary;
  const int32_t n = DecodeTransformed(coder, e.set.block, p, &primary);
  if (n == 0) return 0;
  InvertBlock(e, p, n, primary, sink);
  return static_cast<uint32_t>(n);
}
