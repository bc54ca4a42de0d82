// The forward transform. Contexts run from a position towards the block's
// first byte (the block is reversed first in the normal sorting order, so
// that they then read forwards). Positions are bucketed by the first two
// bytes of their context; only the seeds, positions whose second context
// byte is above the first and not below the third, are sorted by
// comparison. Every other position is placed by two linear passes: right to
// left for those whose context is smaller than that of the position before
// them, left to right for the rest, and the last pass writes the output.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "help/help.h"
#include "sys/compiler.h"

using dravik3::cnt;
using dravik3::fill;
using dravik3::r;

namespace {

// The index array the block being sorted works in: the engine's own
// (dravik3::sa) or one a pipeline keeps for a block whose coding is still in
// flight. Set by TransformBlockInto for the passes below; only one block
// sorts at a time, since the tables above are shared.
int32_t* sa = nullptr;

// The induction passes read the byte after the position of a slot a few
// slots ahead; the positions are random, so loads in flight hide the misses.
constexpr int32_t kPrefetchAhead = 16;

// The first word compared for position v holds s[v-5] .. s[v-2]: right below
// the two bytes of the bucket key.
constexpr int32_t kFirstWord = -5;

// Buckets keyed by the context's first two bytes, first in the high half.
FORCE_INLINE int32_t Key(int32_t first, int32_t second) { return (first << 8) | second; }

// Sets up bucket starts, fill pointers and group starts, and places
// position 0 first in its group.
void CountBuckets(const uint8_t* s, int32_t n) {
  std::memset(r, 0, sizeof(r));
  // Position q + 1 has key s[q] + 256 * s[q + 1].
  for (int32_t q = 0; q + 1 < n; ++q) ++r[LoadLE16(s + q)];
  int32_t running = n;
  r[65536] = n;
  for (int32_t c = 255; c >= 0; --c) {
    for (int32_t k = Key(c, 255); k >= Key(c, 0); --k) {
      running -= r[k];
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
}

// Places the seeds in their buckets in ascending position order and sorts
// each bucket's seeds.
void SortSeeds(uint8_t* s, int32_t n) {
  s[n] = 255;  // keeps position n from qualifying
  for (int32_t q = 0; q < n;) {
    if (s[q] > s[q + 1] && s[q] >= s[q - 1]) {
      const int32_t k = LoadLE16(s + q);
      sa[fill[k]++] = q + 1;
      q += 2;  // q + 1 cannot qualify after q did
    } else {
      ++q;
    }
  }
  begin_block(s, n, sa);
  // Seeds only occur in buckets whose second byte is above the first.
  for (int32_t c0 = 0; c0 < 255; ++c0) {
    for (int32_t c1 = c0 + 1; c1 < 256; ++c1) {
      const int32_t k = Key(c0, c1);
      if (fill[k] - r[k] >= 2) sort_range(r[k], fill[k], kFirstWord);
    }
  }
}

// Right-to-left pass: from the end of their buckets, places the positions
// that are not seeds and whose context is smaller than that of the position
// before them. s[n] is 255 here, which keeps position n out.
void InduceRightToLeft(const uint8_t* s, int32_t n) {
  for (int32_t k = 0; k < 65536; ++k) fill[k] = r[k + 1];
  int32_t lf[256];  // fill pointers of the buckets (b, c), b <= c, of this group
  for (int32_t c = 255; c >= 0; --c) {
    for (int32_t b = 0; b <= c; ++b) lf[b] = fill[Key(b, c)];
    const int32_t lo = r[Key(c, c) + 1];
    const int32_t hi = r[Key(c, 255) + 1];
    // Buckets (c, x) with x > c: the position after each one lands in
    // bucket (b, c) when its byte b is at most c.
    for (int32_t j = hi - 1; j >= lo; --j) {
      if (j - kPrefetchAhead >= lo) PREFETCH(s + sa[j - kPrefetchAhead] + 1);
      const int32_t w = sa[j] + 1;
      const int32_t b = s[w];
      if (b <= c) sa[--lf[b]] = w;
    }
    // Bucket (c, c) fills itself from its end, as far as it has been filled.
    int32_t f = lf[c];
    for (int32_t j = lo - 1; f <= j; --j) {
      const int32_t w = sa[j] + 1;
      if (s[w] == c) sa[--f] = w;
    }
    (void)n;
  }
}

// Left-to-right pass: places the remaining positions and turns every slot
// into its output byte. Returns the primary index.
int32_t InduceLeftToRight(const uint8_t* s, int32_t n) {
  int32_t primary = -1;
  int32_t i = 0;
  for (int32_t cl = 0; cl < 256; ++cl) {
    assert(i == r[cl<<8]);
    const int32_t end = r[Key(cl, 255) + 1];
    for (; i < end; ++i) {
      const uint32_t ahead = static_cast<uint32_t>(sa[std::min(i + kPrefetchAhead, n - 1)]);
      if (ahead < static_cast<uint32_t>(n)) PREFETCH(s + ahead + 1);
      const int32_t w = sa[i] + 1;
      if (w == n) {
        primary = i;
        sa[i] = s[0];
        continue;
      }
      const int32_t b = s[w];
      sa[i] = b;
      // For b = cl, a slot before the group's fill point means the context
      // of w is the greater (otherwise the first pass placed w already).
      if (b > cl || (b == cl && cnt[cl] > i)) sa[cnt[b]++] = w;
    }
  }
  return primary;
}

}  // namespace

int32_t TransformBlock(uint8_t* p, int32_t n) { return TransformBlockInto(p, n, dravik3::sa); }

int32_t TransformBlockInto(uint8_t* p, int32_t n, int32_t* out) {
  assert(!dravik3::IndexAreaLent() || out != dravik3::sa);
  assert(!dravik3::BucketTableLent());
  sa = out;
  ConPrint("\bD");
  if (st.order != 0) std::reverse(p, p + n);
  CountBuckets(p, n);
  SortSeeds(p, n);
  ConPrint("\bW");
  InduceRightToLeft(p, n);
  p[n] = 0;
  const int32_t primary = InduceLeftToRight(p, n);
  ConPrint("\bE");
  return primary;
}

void CodeTransformed(int32_t* values, uint8_t* runs, int32_t n, int32_t primary) {
  DcEncodeInt(n, 0);
  if (n == 0) return;
  DcEncode(values, runs, n);
  DcEncodeInt(primary, 0);
}

void EncodeBlock(uint8_t* p, int32_t n) {
  assert(!dravik3::IndexAreaLent() && !dravik3::BucketTableLent());
  if (n == 0) {
    CodeTransformed(nullptr, nullptr, 0, 0);
    return;
  }
  const int32_t primary = TransformBlock(p, n);
  CodeTransformed(dravik3::sa, p, n, primary);
}
