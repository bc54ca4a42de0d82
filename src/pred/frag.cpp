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
constexpr int32_t kThreshold = 20480;  // least window difference (of 32768) that makes a cut
constexpr int32_t kRadius = 3;         // chunks blocked on each side of a chosen cut

// Occurrences of each byte value in the right window minus the left window;
// rebuilt by every run of the fragmentator.
int32_t hist[256];

// Moves one counter by delta and keeps the window difference d current.
FORCE_INLINE void Shift(int32_t& d, uint8_t c, int32_t delta) {
  d -= std::abs(hist[c]);
  hist[c] += delta;
  d += std::abs(hist[c]);
}

}  // namespace

using pred::g_pipe;
using pred::PackBlock;

int32_t Predator::Dezintegrate(int32_t n, FragmentHandler h, bool final) {
  uint8_t* const b = g_pipe.cbin;
  if (n < kShortest) {
    if (final) h(b, n);
    return 0;
  }
  Chunk* const lotab = g_pipe.lotab;
  std::memset(hist, 0, sizeof hist);
  std::memset(lotab, 0, sizeof(Chunk) * static_cast<size_t>(g_pipe.lomax));

  for (int32_t i = 0; i < kWindow; ++i) --hist[b[i]];
  for (int32_t i = kWindow; i < 2 * kWindow; ++i) ++hist[b[i]];
  int32_t d = 0;
  for (int32_t v : hist) d += std::abs(v);

  // d is the difference between b[i-16384..i-1] and b[i..i+16383].
  int32_t k = 0;
  for (int32_t i = kWindow; i < n - kWindow; ++i) {
    k = i >> kChunkShift;
    if (d > lotab[k].peak) {  // the first position that reaches a chunk's maximum stays
      lotab[k].peak = d;
      lotab[k].at = i;
    }
    Shift(d, b[i], -2);
    Shift(d, b[i + kWindow], 1);
    Shift(d, b[i - kWindow], 1);
  }
  const int32_t lonum = k + 1;
  assert(lonum <= g_pipe.lomax);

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

// Compresses in as fragments inside the stream CompressStream opened. The bytes
// after the last cut of a pass are carried into the next pass when the cut
// lies far enough in; otherwise they become a block at once.
bool Predator::CompressFragments(FILE* in, int64_t size) {
  const int32_t bs = g_pipe.bs;
  uint8_t* const cbin = g_pipe.cbin;
  int32_t carried = 0;
  int32_t c = 0;
  bool ok = true;
  for (;;) {
    if (carried) std::memmove(cbin, cbin + c, static_cast<size_t>(carried));
    // Reads stop at the measured size; what the file no longer holds is zeros.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(size, bs - carried));
    ok &= pred::ReadExactly(in, cbin + carried, static_cast<size_t>(n));
    size -= n;
    if (n == 0) {
      if (carried) PackBlock(cbin, carried);
      PackBlock(cbin, 0);
      return ok;
    }
    const int32_t fill = carried + n;
    c = Dezintegrate(fill, PackBlock, false);
    if (c > (bs >> 2)) {
      carried = fill - c;
    } else {
      PackBlock(cbin + c, fill - c);
      carried = 0;
    }
  }
}
