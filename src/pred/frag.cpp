// The fragmentator: cuts a buffer where the byte statistics change sharply,
// so every block the transform sees is as uniform as possible.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "pred/pred.h"
#include "pred/pred_internal.h"
#include "sys/compiler.h"

namespace {

constexpr int32_t kWindow = 16384;     // bytes on each side of a candidate position
constexpr int32_t kShortest = 65536;   // below this no cut is searched: too short to split
constexpr int32_t kChunkShift = 12;    // at most one cut candidate per 4096 bytes
constexpr int32_t kChunk = 1 << kChunkShift;
constexpr int32_t kThreshold = 20480;  // least window difference (of 32768) that makes a cut
constexpr int32_t kRadius = 3;         // chunks blocked on each side of a chosen cut

// The window difference at a position moves by at most 4 from one position
// to the next (Advance moves three counters, by 2, 1 and 1), so a chunk
// whose differences at its two ends add up to less than kSkipBelow can hold
// no difference of kThreshold or more: (d0 + d1 + 4 * kChunk) / 2 bounds
// its peak. Such a chunk can never be cut, and as the cuts are chosen only
// among chunks whose peak reaches kThreshold its peak is left at 0. Nine
// chunks in ten of real data are ruled out so, by differences worked out
// from whole-chunk byte counts, and only the rest is rated position by
// position.
constexpr int32_t kSkipBelow = 2 * kThreshold - 4 * kChunk;

// The rating of a chunk moves three counters per byte, and each step reads
// what the step before wrote (the same counters recur in real data), so it
// is a chain of dependent loads and stores. Chunks are rated independently
// of each other, so the chunks left to rate go this many at once, each
// with counters of its own, whose chains the processor overlaps. Three
// measured best on the kernel tar and the binaries (about 1.55 times the
// pace of one chain); four already run out of registers.
constexpr int32_t kStretches = 3;

// Counts the bytes of one chunk into c: four tables side by side, so that a
// byte repeated at close range does not wait for its own previous count,
// and eight bytes of one value (zero runs, padding) counted by one addition.
void CountChunk(const uint8_t* p, int32_t* c) {
  uint16_t part[4][256];
  std::memset(part, 0, sizeof part);
  for (int32_t j = 0; j < kChunk; j += 8) {
    if (EightOf(p + j, p[j])) {
      part[0][p[j]] += 8;
      continue;
    }
    for (int32_t k = j; k < j + 8; k += 4) {
      ++part[0][p[k]];
      ++part[1][p[k + 1]];
      ++part[2][p[k + 2]];
      ++part[3][p[k + 3]];
    }
  }
  for (int32_t v = 0; v < 256; ++v) c[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

// Sets k's peak to the greatest difference of a whole chunk whose
// differences are in d, and k's position to the first one that reaches it
// (base + its index); a chunk without any difference keeps 0 and 0.
void MarkPeak(Chunk& k, const uint16_t* d, int32_t base) {
  // The greatest value of each group of 16 is a reduction the compiler
  // vectorises; only the first group that holds the peak is searched.
  constexpr int32_t kGroup = 16;
  uint16_t peak = 0;
  int32_t from = 0;
  for (int32_t g = 0; g < kChunk; g += kGroup) {
    uint16_t most = 0;
    for (int32_t j = g; j < g + kGroup; ++j) most = std::max(most, d[j]);
    if (most > peak) {
      peak = most;
      from = g;
    }
  }
  if (peak == 0) return;
  int32_t j = from;
  while (d[j] != peak) ++j;
  k.peak = peak;
  k.at = base + j;
}

// Moves the windows from position i to i + 1: b[i] leaves the right window
// for the left one, b[i + kWindow] enters on the right, b[i - kWindow]
// leaves on the left. d stays the sum of |h|; each counter's share of it
// changes by the sign of the old value, worked out without branches
// ((x >> 31) | 1 is -1 for negative x, otherwise 1).
FORCE_INLINE void Advance(int32_t* h, int32_t& d, const uint8_t* b, int32_t i) {
  const uint8_t out = b[i], in = b[i + kWindow], gone = b[i - kWindow];
  int32_t v = h[out];
  d -= ((v - 1) >> 31 | 1) + ((v - 2) >> 31 | 1);  // |v - 2| - |v|
  h[out] = v - 2;
  v = h[in];
  d += v >> 31 | 1;  // |v + 1| - |v|
  h[in] = v + 1;
  v = h[gone];
  d += v >> 31 | 1;
  h[gone] = v + 1;
}

// Rates positions [from, to) of chunk k with counters h and difference d
// set up for position from: the chunk's peak is the greatest d there and
// the first position that reaches it.
FORCE_INLINE void RateChunk(Chunk& k, int32_t* h, int32_t& d, const uint8_t* b, int32_t from, int32_t to) {
  int32_t peak = 0, at = 0;
  for (int32_t i = from; i < to; ++i) {
    const bool up = d > peak;
    peak = up ? d : peak;
    at = up ? i : at;
    Advance(h, d, b, i);
  }
  k.peak = peak;
  k.at = at;
}

}  // namespace

namespace pred {

int32_t Dezintegrate(PipelineState& pipe, int32_t n, FragmentHandler h, bool final) {
  uint8_t* const b = pipe.cbin;
  if (n < kShortest) {
    if (final) h(b, n);
    return 0;
  }
  Chunk* const lotab = pipe.lotab;
  std::memset(lotab, 0, sizeof(Chunk) * static_cast<size_t>(pipe.lomax));

  // Position i (kWindow <= i < n - kWindow) is rated by d, the difference
  // between b[i-16384..i-1] and b[i..i+16383]; it belongs to chunk i >> 12.
  // Chunks below the first rated one keep peak 0.
  const int32_t stop = n - kWindow;
  constexpr int32_t first = kWindow >> kChunkShift;  // also the chunks in a window
  const int32_t last = (stop - 1) >> kChunkShift;  // may be partial
  const int32_t lonum = last + 1;
  assert(lonum <= pipe.lomax);

  // The byte counts of chunks c - 4 .. c + 4, chunk k's in row k % 9; and
  // the occurrences of each byte value in the right window minus the left
  // one (a value lies within +-kWindow) at the start of chunk c and at that
  // of chunk c + 1, whose magnitudes add up to the window differences d and
  // e there. On the stack, so that they are reached from the stack pointer
  // and leave the registers to the ratings.
  constexpr int32_t kRows = 2 * (kWindow >> kChunkShift) + 1;
  static_assert(kWindow % kChunk == 0);
  int32_t counts[kRows][256];
  int32_t sides[2][256];
  // Chunks left to rate, up to kStretches of them: the counters and the
  // difference at each one's start, and the window difference at each of
  // its positions (at most 2 * kWindow), whose peak is sought when the
  // chunk is done.
  int32_t hist[kStretches][256];
  int32_t ds[kStretches];
  int32_t which[kStretches];
  int32_t waiting = 0;
  uint16_t trail[kStretches][kChunk];

  auto rate_waiting = [&] {
    if (waiting == kStretches) {
      const uint8_t* at[kStretches];
      for (int32_t s = 0; s < kStretches; ++s) at[s] = b + (which[s] << kChunkShift);
      for (int32_t j = 0; j < kChunk; ++j) {
#pragma GCC unroll 3  // kStretches: the ratings' state stays in registers
        for (int32_t s = 0; s < kStretches; ++s) {
          trail[s][j] = static_cast<uint16_t>(ds[s]);
          Advance(hist[s], ds[s], at[s], j);
        }
      }
      for (int32_t s = 0; s < kStretches; ++s) MarkPeak(lotab[which[s]], trail[s], which[s] << kChunkShift);
    } else {
      for (int32_t s = 0; s < waiting; ++s) {
        const int32_t base = which[s] << kChunkShift;
        RateChunk(lotab[which[s]], hist[s], ds[s], b, base, base + kChunk);
      }
    }
    waiting = 0;
  };

  // The start of chunk first is position kWindow: its left window is chunks
  // 0 .. first - 1, its right one chunks first .. 2 * first - 1.
  int32_t* now = sides[0];
  int32_t* next = sides[1];
  std::fill(now, now + 256, 0);
  for (int32_t k = 0; k < 2 * first; ++k) {
    CountChunk(b + (k << kChunkShift), counts[k]);
    const int32_t sign = k < first ? -1 : 1;
    for (int32_t v = 0; v < 256; ++v) now[v] += sign * counts[k][v];
  }
  int32_t d = 0;
  for (int32_t v = 0; v < 256; ++v) d += std::abs(now[v]);

  for (int32_t c = first; c <= last; ++c) {
    const int32_t base = c << kChunkShift;
    if (base + kChunk > stop) {
      // The last chunk, cut short: rated as it stands.
      RateChunk(lotab[c], now, d, b, base, stop);
      break;
    }
    // From the start of chunk c to that of c + 1: chunk c + 4 enters the
    // right window, chunk c leaves it for the left one, and chunk c - 4
    // leaves the left one. Chunk c + 4 ends by n, as chunk c ends by stop.
    const int32_t* const out = counts[c % kRows];
    const int32_t* const gone = counts[(c - first) % kRows];
    int32_t* const in = counts[(c + first) % kRows];
    CountChunk(b + base + kWindow, in);
    int32_t e = 0;
    for (int32_t v = 0; v < 256; ++v) {
      next[v] = now[v] + in[v] - 2 * out[v] + gone[v];
      e += std::abs(next[v]);
    }
    if (d + e >= kSkipBelow) {
      std::copy(now, now + 256, hist[waiting]);
      ds[waiting] = d;
      which[waiting] = c;
      if (++waiting == kStretches) rate_waiting();
    }
    std::swap(now, next);
    d = e;
  }
  rate_waiting();

  // Greatest peak first, lowest chunk on equal peaks; a chosen cut blocks
  // its neighbours, so two cuts lie more than 12288 bytes apart.
  for (;;) {
    int32_t best = -1;
    for (int32_t c = 0; c < lonum; ++c) {
      if (lotab[c].mark == 0 && (best < 0 || lotab[c].peak > lotab[best].peak)) best = c;
    }
    if (best < 0 || lotab[best].peak < kThreshold) break;
    for (int32_t tj = best - kRadius; tj <= best + kRadius; ++tj) {
      if (tj < 0 || tj >= lonum) continue;
      assert(tj>=0 && tj<lonum);
      lotab[tj].mark = 1;
    }
    lotab[best].mark = 2;
  }

  int32_t start = 0;
  for (int32_t c = 0; c < lonum; ++c) {
    if (lotab[c].mark != 2) continue;
    h(b + start, lotab[c].at - start);
    start = lotab[c].at;
  }
  if (final) {
    h(b + start, n - start);
    return n;
  }
  return start;
}

}  // namespace pred

// Compresses in as fragments inside the stream CompressStream opened. The bytes
// after the last cut of a pass are carried into the next pass when the cut
// lies far enough in; otherwise they become a block at once.
bool Predator::CompressFragments(FILE* in, int64_t size) {
  const int32_t bs = pipe_->bs;
  uint8_t* const cbin = pipe_->cbin;
  const auto pack = [this](uint8_t* p, int32_t k) { pred::PackBlock(*pipe_, p, k); };
  int32_t carried = 0;
  int32_t c = 0;
  bool ok = true;
  for (;;) {
    if (carried) std::memmove(cbin, cbin + c, static_cast<size_t>(carried));
    // Reads stop at the measured size, or where the file ends earlier.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(size, bs - carried));
    const int32_t n = static_cast<int32_t>(pred::ReadSome(in, cbin + carried, static_cast<size_t>(want)));
    if (n < want) {
      ok = false;
      size = n;  // nothing is read after this pass
    }
    size -= n;
    if (n == 0) {
      if (carried) pred::PackBlock(*pipe_, cbin, carried);
      pred::PackBlock(*pipe_, cbin, 0);
      return ok;
    }
    const int32_t fill = carried + n;
    c = pred::Dezintegrate(*pipe_, fill, pack, false);
    if (c > (bs >> 2)) {
      carried = fill - c;
    } else {
      pred::PackBlock(*pipe_, cbin + c, fill - c);
      carried = 0;
    }
  }
}
