// The inverse transform. In the normal sorting order the block was reversed
// before sorting, so the forward vector (from a slot to the slot of the
// next context) meets the bytes from the last to the first of the sorted
// block, which is the original order; in the reverse order the backward
// vector meets them from the first to the last.
#include <cassert>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "sys/compiler.h"

namespace {

// Blocks below this length keep the byte to hand over in the low 8 bits of
// the vector entry, beside the next slot: one memory access per step
// instead of two. Longer blocks use the plain vectors.
constexpr int32_t kPackedLimit = 1 << 24;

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

}  // namespace

void InvertBlock(const uint8_t* L, int32_t n, int32_t primary, void (*sink)(unsigned char)) {
  CountStarts(L, n);
  int32_t pos = primary;
  if (n < kPackedLimit) {
    uint32_t* const vec = reinterpret_cast<uint32_t*>(sa);
    if (st.order != 0) {
      // Forward vector: the slot of each byte's next occurrence, with that
      // occurrence's byte.
      ForEachSlot(n, primary, [&](int32_t p) {
        vec[cnt[L[p]]++] = (static_cast<uint32_t>(p) << 8) | L[p];
      });
    } else {
      // Backward vector: each slot's byte with the slot it leads to.
      ForEachSlot(n, primary, [&](int32_t p) {
        vec[p] = (static_cast<uint32_t>(cnt[L[p]]++) << 8) | L[p];
      });
    }
    // The next entry is loaded before the sink is called: the call cannot
    // be moved past by the compiler, and its cost then hides in the miss.
    uint32_t e = vec[pos];
    for (int32_t k = 0; k < n; ++k) {
      pos = static_cast<int32_t>(e >> 8);
      assert(pos>=0 && pos<n);
      const uint32_t next = vec[pos];
      sink(static_cast<unsigned char>(e));
      e = next;
    }
    return;
  }
  if (st.order != 0) {
    ForEachSlot(n, primary, [&](int32_t p) { sa[cnt[L[p]]++] = p; });
    for (int32_t k = 0; k < n; ++k) {
      pos = sa[pos];
      assert(pos>=0 && pos<n);
      sink(L[pos]);
    }
  } else {
    // sa[p] = occurrences of L[p] before slot p, in the order above.
    int32_t rank[256];
    std::memcpy(rank, cnt, sizeof(rank));
    ForEachSlot(n, primary, [&](int32_t p) { sa[p] = rank[L[p]]++ - cnt[L[p]]; });
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t c = L[pos];
      sink(c);
      pos = sa[pos] + cnt[c];
      assert(pos>=0 && pos<n);
    }
  }
}

uint32_t DecodeBlock(uint8_t* p, void (*sink)(unsigned char)) {
  ConPrint("\bI");
  const int32_t n = DcDecode(p, st.block);
  if (n == 0) return 0;
  // The coder already rejects lengths above the block size; a damaged
  // primary index is caught here, before any vector is built.
  if (n < 0 || n > st.block) FatalDamaged();
  const int32_t primary = DcDecodeInt(0);
  if (primary < 0 || primary >= n) FatalDamaged();
  InvertBlock(p, n, primary, sink);
  return static_cast<uint32_t>(n);
}
