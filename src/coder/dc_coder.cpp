// The distance coder. A transformed block is seen as runs of equal symbols.
// For every symbol the coder sends where its first run begins (or that it is
// absent); then, for every run in order, the distance from its last position
// to the start of the next run of the same symbol, less the number of
// distinct other symbols in between, 0 meaning no further run. Run lengths
// are never sent: a run lasts until the next run of another symbol begins,
// which the decoder knows because it keeps every symbol's next start.
#include <bit>
#include <cassert>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coder/coder_internal.h"
#include "driver/driver.h"

namespace {

// Move-to-front list groups: the encoder finds a symbol by scanning only the
// 16 entries of its group, and shifts whole groups as one 16-byte move.
constexpr int kGroupShift = 4;
constexpr int kGroupSize = 1 << kGroupShift;

// Class of the previous integer's bit length: 0, 1, 2..7, 8 or more.
constexpr uint8_t kLenClass[kMaxBits + 1] = {0, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
                                             3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// The integer code's tables for symbol r's context: the class of the
// previous bit length and the symbol's mean bit length.
FORCE_INLINE IntTables SelectTables(DcModel& m, SymbolRec& r, int lastLen, uint32_t a) {
  // The column saturates at 8 while the shared escape table switches only
  // above 8: the two tests differ on purpose.
  return {&m.ctxFreq[kLenClass[lastLen]][a < 8 ? a : 8], &r.freq, m.escShared[a > 8 ? 1 : 0], r.esc};
}

FORCE_INLINE IntTables SelectTables(DcModel& m, SymbolRec& r) { return SelectTables(m, r, m.lastLen, r.avg); }

// Codes v in the context of symbol s, the interval held in iv.
FORCE_INLINE void EncodeValue(DcModel& m, Interval& iv, int32_t v, int s) {
  // An integer takes at most 1 + 24 + 30 coding steps.
  EnsureRoom(iv);
  SymbolRec& r = m.sym[s];
  int len = EncodeInt(m.ic, SelectTables(m, r), iv, v);
  m.lastLen = len;
  r.avg = static_cast<uint8_t>((r.avg + len) >> 1);
}

#if defined(__SSE2__)
// kGroupMask.of[r] holds 0xFF in bytes 0..r: the entries of a group that
// take the value one place before them when the entry at r moves to the
// front.
struct GroupMasks {
  alignas(16) uint8_t of[kGroupSize][kGroupSize];
};
constexpr GroupMasks MakeGroupMasks() {
  GroupMasks g{};
  for (int r = 0; r < kGroupSize; ++r) {
    for (int k = 0; k <= r; ++k) g.of[r][k] = 0xFF;
  }
  return g;
}
constexpr GroupMasks kGroupMask = MakeGroupMasks();

FORCE_INLINE __m128i LoadGroup(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
FORCE_INLINE void StoreGroup(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// The group's 16 entries each moved one place back, the entry that falls
// out of the group dropped and carry put in front.
FORCE_INLINE __m128i ShiftGroup(__m128i v, uint32_t carry) {
  return _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(static_cast<int>(carry)));
}

// The group with entries 0..r moved one place back and carry put in front;
// entries r + 1.. keep their places.
FORCE_INLINE __m128i ShiftGroupUpTo(__m128i v, uint32_t carry, int r) {
  const __m128i keep = LoadGroup(kGroupMask.of[r]);
  return _mm_or_si128(_mm_and_si128(keep, ShiftGroup(v, carry)), _mm_andnot_si128(keep, v));
}

// The last entry of the group.
FORCE_INLINE uint32_t LastOfGroup(__m128i v) { return static_cast<uint32_t>(_mm_extract_epi16(v, 7)) >> 8; }

// The move-to-front list while a block's runs are found: its first group
// is held in a register, where most symbols are found (nine runs in ten of
// text) and moved without a store that the next search would wait for; the
// groups behind it stay in m.mtf (whose first group is then stale).
struct MtfList {
  __m128i head;
  DcModel& m;

  // Moves s, at position q >= kGroupSize of the list (q == mtfCount for a
  // symbol not yet in it), to the front: the q entries before it move back
  // one place. In the group holding q only the entries up to q move; every
  // full group in front of it moves whole, its last entry crossing into the
  // next group, which raises that entry's mtfGrp. Each group is rewritten
  // by one aligned 16-byte store, so a later search loads what one store
  // wrote, which the processor forwards without waiting for the cache.
  NOINLINE void MoveDeep(int s, int q) {
    uint8_t* const mtf = m.mtf;
    const int group = q >> kGroupShift;
    const uint32_t headLast = LastOfGroup(head);
    uint8_t* const part = mtf + (group << kGroupShift);
    StoreGroup(part, ShiftGroupUpTo(LoadGroup(part), group == 1 ? headLast : part[-1], q & (kGroupSize - 1)));
    for (int g = group - 1; g >= 1; --g) {
      uint8_t* const p = mtf + (g << kGroupShift);
      const uint8_t leaving = p[kGroupSize - 1];
      StoreGroup(p, ShiftGroup(LoadGroup(p), g == 1 ? headLast : p[-1]));
      ++m.mtfGrp[leaving];
    }
    ++m.mtfGrp[headLast];
    head = ShiftGroup(head, static_cast<uint32_t>(s));
    m.mtfGrp[s] = 0;
  }

  // Puts the first group back, so m.mtf is the whole list again.
  void Finish() { StoreGroup(m.mtf, head); }

  // Adds s, a symbol not yet in the list, at its front.
  FORCE_INLINE void Add(int s) {
    const int q = m.mtfCount++;
    if (LIKELY(q < kGroupSize)) {
      head = ShiftGroupUpTo(head, static_cast<uint32_t>(s), q);
      m.mtfGrp[s] = 0;
    } else {
      MoveDeep(s, q);
    }
  }

  // Moves s, a symbol in the list, to its front; returns its position before
  // the move. The list's entries are distinct, so the first equal byte is
  // s itself; bytes past mtfCount are never reached since s lies before
  // them.
  FORCE_INLINE int Touch(int s) {
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(s));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(head, pattern));
    if (LIKELY(found != 0)) {
      const int q = std::countr_zero(static_cast<unsigned>(found));
      head = ShiftGroupUpTo(head, static_cast<uint32_t>(s), q);
      return q;
    }
    // In a group behind the first: only that group is searched.
    const int p = m.mtfGrp[s] << kGroupShift;
    assert(p >= kGroupSize);
    const int k = std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(LoadGroup(m.mtf + p), pattern))));
    assert(p + k < m.mtfCount && m.mtf[p + k] == s);
    MoveDeep(s, p + k);
    return p + k;
  }
};
#else
// Byte k of kKeepMask[15 - r ...] is 0xFF for k <= r and 0 above: the mask
// of the first r + 1 entries of a group.
constexpr uint8_t kKeepMask[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Moves s, found at position q of mtf (q == mtfCount for a symbol not yet in
// the list), to the front; the q entries before it move back one place. In
// the group holding q, entries 1..q of the group take the value one place
// before them, computed on the group's 16 bytes as two words and merged by a
// mask (how far the move reaches is as good as random to the branch
// predictor). Then every full group in front of it moves as one 16-byte
// block, its last entry crossing into the next group.
FORCE_INLINE void MtfToFront(DcModel& m, int s, int q) {
  uint8_t* mtf = m.mtf;
  int group = q >> kGroupShift;
  uint8_t* part = mtf + (group << kGroupShift);
  const int r = q & (kGroupSize - 1);
  const uint64_t lo = LoadLE64(part);
  const uint64_t hi = LoadLE64(part + 8);
  // Entry 0 of the group keeps its value: the group in front, or s, fills it.
  const uint64_t maskLo = LoadLE64(kKeepMask + 15 - r) & ~uint64_t{0xFF};
  const uint64_t maskHi = LoadLE64(kKeepMask + 15 - r + 8);
  StoreLE64(part, ((lo << 8) & maskLo) | (lo & ~maskLo));
  StoreLE64(part + 8, (((hi << 8) | (lo >> 56)) & maskHi) | (hi & ~maskHi));
  for (int g = group - 1; g >= 0; --g) {
    uint8_t* p = mtf + (g << kGroupShift);
    uint8_t block[kGroupSize];
    std::memcpy(block, p, kGroupSize);
    std::memcpy(p + 1, block, kGroupSize);
    ++m.mtfGrp[block[kGroupSize - 1]];
  }
  mtf[0] = static_cast<uint8_t>(s);
  m.mtfGrp[s] = 0;
}

// A word with bit 8k + 7 set for the first byte k of x that is 0, and
// nothing below it (bits above it may be set by the borrow).
FORCE_INLINE uint64_t ZeroBytes(uint64_t x) {
  return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

// Position of s in mtf: only its own group of 16 is searched, as two words
// compared with s in every byte. The list's entries are distinct, so the
// first equal byte is s itself; bytes past mtfCount are never reached since
// s lies before them.
FORCE_INLINE int MtfFind(const DcModel& m, int s) {
  const int p = m.mtfGrp[s] << kGroupShift;
  const uint64_t pattern = 0x0101010101010101ull * static_cast<uint8_t>(s);
  const uint64_t z0 = ZeroBytes(LoadLE64(m.mtf + p) ^ pattern);
  const uint64_t z1 = ZeroBytes(LoadLE64(m.mtf + p + 8) ^ pattern);
  // countr_zero of an empty word is 64: 8 entries, then the second word.
  const int k = (std::countr_zero(z0) >> 3) + ((std::countr_zero(z1) >> 3) & -static_cast<int>(z0 == 0));
  assert(p + k < m.mtfCount && m.mtf[p + k] == s);
  return p + k;
}
#endif

#if defined(__SSE2__)
// RunEnd past a run's first nine values: such a run is often long (repeats,
// zero runs), so 32 values per step, one test each, until a step holds
// another value; out of line, so the short runs of text keep their loop.
[[gnu::noinline]] int32_t LongRunEnd(const int32_t* values, int32_t i, int32_t n, int s) {
  const __m128i pattern = _mm_set1_epi32(s);
  auto same = [values, pattern](int32_t at) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + at)), pattern);
  };
  while (i + 32 <= n) {
    const __m128i all =
        _mm_and_si128(_mm_and_si128(_mm_and_si128(same(i), same(i + 4)), _mm_and_si128(same(i + 8), same(i + 12))),
                      _mm_and_si128(_mm_and_si128(same(i + 16), same(i + 20)),
                                    _mm_and_si128(same(i + 24), same(i + 28))));
    if (_mm_movemask_ps(_mm_castsi128_ps(all)) != 0xF) break;
    i += 32;
  }
  while (i + 4 <= n) {
    const int k = std::countr_zero(~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same(i)))));
    i += k;
    if (k < 4) return i;
  }
  while (values[i] == s) ++i;
  return i;
}
#endif

// The end of the run of s that starts at values[i]: the first position past
// i that holds another value (values[n] is a sentinel unlike values[n - 1]).
// Without vectors, four values at a time are compared as two words, the
// first unequal one found by counting zero bits, so a run of up to three
// costs no loop branch whose outcome depends on its length.
FORCE_INLINE int32_t RunEnd(const int32_t* values, int32_t i, int32_t n, int s) {
  ++i;
#if defined(__SSE2__)
  // Eight values compared with s as two vectors; the first unequal one is
  // found by counting zero bits, so a run of up to eight costs no branch
  // whose outcome depends on its length. Longer ones go on out of line.
  const __m128i pattern = _mm_set1_epi32(s);
  if (i + 7 <= n) {
    const __m128i same0 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), pattern);
    const __m128i same1 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 4)), pattern);
    const unsigned same = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same0)) |
                                                (_mm_movemask_ps(_mm_castsi128_ps(same1)) << 4));
    // Bit 8 up of the complement are set, so it is never 0.
    const int k = std::countr_zero(~same);
    i += k;
    if (k < 8) return i;
    return LongRunEnd(values, i, n, s);
  }
#else
  const uint64_t pattern = static_cast<uint32_t>(s) * 0x0000000100000001ull;
  while (i + 3 <= n) {
    uint64_t d0, d1;
    std::memcpy(&d0, values + i, 8);
    std::memcpy(&d1, values + i + 2, 8);
    d0 ^= pattern;
    d1 ^= pattern;
    // A value differs from s when its 32 bits of the word are not all 0;
    // countr_zero finds the first such value in memory order only on a
    // little-endian host, elsewhere the plain loop below does the work.
    if constexpr (std::endian::native != std::endian::little) break;
    const int k = (std::countr_zero(d0) >> 5) + ((std::countr_zero(d1) >> 5) & -static_cast<int>(d0 == 0));
    i += k;
    if (k < 4) return i;
  }
#endif
  while (values[i] == s) ++i;
  return i;
}

// buf[i..c-1] = a. Most runs of a transformed block are short (five bytes
// on average in text): they are written as two 8-byte stores, cheaper than a
// call of memset. The stores may run past c; the bytes beyond c belong to
// later runs, which overwrite them, and the stores stay within buf[0..n].
FORCE_INLINE void FillRun(uint8_t* buf, int32_t i, int32_t c, int32_t n, uint8_t a) {
  if (LIKELY(c - i <= 16 && i + 16 <= n + 1)) {
    uint64_t pattern = 0x0101010101010101ull * a;
    std::memcpy(buf + i, &pattern, 8);
    std::memcpy(buf + i + 8, &pattern, 8);
  } else {
    std::memset(buf + i, a, static_cast<size_t>(c - i));
  }
}

// Decodes an integer in the context of symbol s, the registers held in d.
template <typename Regs>
FORCE_INLINE int32_t DecodeValue(DcModel& m, Regs& d, int s) {
  SymbolRec& r = m.sym[s];
  int len;
  const int32_t v = DecodeInt(m.ic, SelectTables(m, r), d, &len);
  m.lastLen = len;
  r.avg = static_cast<uint8_t>((r.avg + len) >> 1);
  return v;
}

// Re-inserts a, the symbol at the front of the queue whose next run begins
// at c, behind the symbols whose next run begins before its own; each one
// passed over moves one place forward and adds one to a's start. In terms of
// key (next - place), the entries passed are those of key below c, each one
// gains 1 as it moves forward, and a takes key c: the order of key is kept.
// key[queueCount] stops the search.
FORCE_INLINE void Requeue(DcModel& m, uint8_t a, int32_t c) {
  uint8_t* const queue = m.queue;
  int32_t* const key = m.key;
  int32_t idx = 1;
#if defined(__SSE2__)
  // Eight entries at a time: keys compared with c as two vectors, places
  // moved forward as two vector stores and one 8-byte word, whatever their
  // number; only the step that finds the stop blends the moved entries, a
  // and the entries that stay. How far a goes is as good as random to the
  // branch predictor on data without structure, so the loop takes one
  // unpredictable branch per eight entries instead of one per entry.
  const __m128i below = _mm_set1_epi32(c - 1);  // key >= c <=> key > c - 1 (c >= 1)
  const __m128i one = _mm_set1_epi32(1);
  for (;;) {
    const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + idx));
    const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + idx + 4));
    const __m128i stop0 = _mm_cmpgt_epi32(k0, below);
    const __m128i stop1 = _mm_cmpgt_epi32(k1, below);
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(stop0)) | (_mm_movemask_ps(_mm_castsi128_ps(stop1)) << 4);
    const __m128i moved0 = _mm_add_epi32(k0, one);
    const __m128i moved1 = _mm_add_epi32(k1, one);
    const uint64_t places = LoadLE64(queue + idx);
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(key + idx - 1), moved0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(key + idx + 3), moved1);
      StoreLE64(queue + idx - 1, places);
      idx += 8;
      continue;
    }
    // Lane j stands for place idx - 1 + j: the moved key[idx + j] + 1 below
    // the stop t, c at t, the place's own entry above t. stop is set from t
    // on; shifted one lane up it marks the places above t.
    const int t = std::countr_zero(static_cast<unsigned>(mask));
    const __m128i above0 = _mm_slli_si128(stop0, 4);
    const __m128i above1 = _mm_or_si128(_mm_slli_si128(stop1, 4), _mm_srli_si128(stop0, 12));
    const __m128i at0 = _mm_andnot_si128(above0, stop0);
    const __m128i at1 = _mm_andnot_si128(above1, stop1);
    const __m128i cv = _mm_set1_epi32(c);
    const __m128i own0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + idx - 1));
    const __m128i own1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + idx + 3));
    const __m128i r0 = _mm_or_si128(_mm_or_si128(_mm_andnot_si128(stop0, moved0), _mm_and_si128(at0, cv)),
                                    _mm_and_si128(above0, own0));
    const __m128i r1 = _mm_or_si128(_mm_or_si128(_mm_andnot_si128(stop1, moved1), _mm_and_si128(at1, cv)),
                                    _mm_and_si128(above1, own1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key + idx - 1), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key + idx + 3), r1);
    // The same on the places' symbols, one byte each.
    const uint64_t own = LoadLE64(queue + idx - 1);
    const uint64_t passed = (uint64_t{1} << (8 * t)) - 1;
    const uint64_t kept = ~(passed | (uint64_t{0xFF} << (8 * t)));
    StoreLE64(queue + idx - 1, (places & passed) | (uint64_t{a} << (8 * t)) | (own & kept));
    return;
  }
#else
  while (key[idx] < c) {
    queue[idx - 1] = queue[idx];
    key[idx - 1] = key[idx] + 1;
    ++idx;
  }
  queue[idx - 1] = a;
  key[idx - 1] = c;
#endif
}

// Rebuilds buf from the run distances once the queue holds the block's
// symbols ordered by the start of their first run. With kChecked, a start
// that does not advance or lies past buf[n], or a distance reaching past the
// block, ends the run as damaged; without, valid streams decode the same.
template <bool kChecked, typename Regs>
void DecodeRuns(DcModel& m, uint8_t* buf, int32_t n, Regs& d) {
  const int32_t count = m.queueCount;
  for (int32_t k = 0; k < count; ++k) m.key[k] = m.next[m.queue[k]] - k;
  // Above every start a valid stream can give (at most n), so the search
  // for a's place ends at the queue's end at the latest.
  m.key[count] = INT32_MAX;
  int32_t i = 0;
  while (i < n) {
    const uint8_t a = m.queue[0];
    // The run of a lasts until the next run of another symbol begins. The
    // last run ends at n + 1: buf[n] is spare room the caller provides.
    int32_t c = m.key[1] + 1;
    if (kChecked && UNLIKELY(c <= i || c > n + 1)) FatalDamaged();
    FillRun(buf, i, c, n, a);
    i = c;
    KeepAhead(d);
    const int32_t dist = DecodeValue(m, d, a);
    if (dist == 0) {
      c = n;  // no further run: a sinks behind every symbol that has one
    } else {
      // A valid distance lands the next run of a inside the block.
      if (kChecked && UNLIKELY(dist > n - c)) FatalDamaged();
      c += dist - 1;
    }
    Requeue(m, a, c);
  }
}

// Blocks from this length on are decoded reading ahead; the few runs of a
// small file's block take the byte-at-a-time step.
constexpr int32_t kAheadBlock = 4096;

// Largest limit DecodeBlock accepts: starts of finished symbols reach
// n + 255 and must not overflow.
[[maybe_unused]] constexpr int32_t kMaxLimit = INT32_MAX - 1024;

template <bool kChecked>
int32_t DecodeBlock(Coder& coder, uint8_t* buf, int32_t limit) {
  assert(limit >= 0 && limit <= kMaxLimit);
  DcModel& m = coder.model;
  int32_t n = DcDecodeInt(coder, 0);
  if (n == 0) return 0;
  if (UNLIKELY(n > limit)) FatalDamaged();

  // The symbol table: where each symbol's first run begins, or a skip over
  // a gap of absent symbols. k is the 8-bit counter the table walks with.
  m.queueCount = 0;
  uint8_t k = 0;
  do {
    int32_t v = DcDecodeInt(coder, k);
    m.next[k] = v - 1;
    if (v == 0) {
      int32_t skip = DcDecodeInt(coder, 0);
      if (UNLIKELY(skip > 255 - k)) FatalDamaged();
      k = static_cast<uint8_t>(k + skip);
    } else {
      // Each k is visited once, so the queue cannot overflow.
      assert(m.queueCount < 256);
      int32_t idx = m.queueCount++;
      while (idx > 0 && m.next[m.queue[idx - 1]] > v - 1) {
        m.queue[idx] = m.queue[idx - 1];
        --idx;
      }
      m.queue[idx] = k;
    }
    ++k;
  } while (k != 0);

  if (UNLIKELY(m.queueCount == 0)) FatalDamaged();
  if (m.queueCount == 1) {
    std::memset(buf, m.queue[0], static_cast<size_t>(n));
    return n;
  }
  if (n >= kAheadBlock) {
    AheadRegs d = BeginAhead(coder.rc);
    DecodeRuns<kChecked>(m, buf, n, d);
    EndAhead(d);
  } else {
    DecoderRegs d = LoadDecoder(coder.rc);
    DecodeRuns<kChecked>(m, buf, n, d);
    StoreDecoder(d);
  }
  return n;
}

}  // namespace

void InitModel(Coder& c) {
  DcModel& m = c.model;
  for (SymbolRec& r : m.sym) {
    r.firstPos = -1;
    r.avg = 8;
    InitLenFreq(&r.freq, 1);
    InitProbs(r.esc, 1);
  }
  m.lastLen = 0;
  InitLenFreq(&m.ctxFreq[0][0], 4 * 32);
  InitProbs(&m.escShared[0][0], 2);
  // Rates: context slot tables adapt slowly (shift 10) since many symbols
  // share them, per-symbol ones fast (5); the shared escape table is the
  // faster of the two escape tables (2 against 3).
  InitIntCoder(m.ic, 10, 5, 2, 3);
  m.mtfCount = 0;
  m.queueCount = 0;
}

void DcEncodeInt(Coder& c, int32_t v, int s) {
  Interval iv = LoadInterval(c.rc);
  EncodeValue(c.model, iv, v, s);
  StoreInterval(iv);
}

int32_t DcDecodeInt(Coder& c, int s) {
  DecoderRegs d = LoadDecoder(c.rc);
  const int32_t v = DecodeValue(c.model, d, s);
  StoreDecoder(d);
  return v;
}

void DcEncode(Coder& coder, int32_t* values, uint8_t* runs, int32_t n) {
  assert(n >= 1);
  DcModel& m = coder.model;
  for (int x = 0; x < 256; ++x) {
    m.next[x] = -1;
    m.sym[x].firstPos = -1;
  }
  m.mtfCount = 0;
  // A sentinel unlike the last symbol ends the last run's scan.
  values[n] = values[n - 1] ^ 1;

  // Runs and distances. values[] is overwritten behind the scan: entry j
  // receives the distance value of run j (j never exceeds the position).
  int32_t i = 0;
  int32_t j = 0;
#if defined(__SSE2__)
  MtfList list{_mm_setzero_si128(), m};
#endif
  while (i < n) {
    int s = values[i];
    assert(s >= 0 && s <= 255);
    if (m.next[s] < 0) {
      m.sym[s].firstPos = i;
#if defined(__SSE2__)
      list.Add(s);
#else
      MtfToFront(m, s, m.mtfCount++);
#endif
    } else {
      // q distinct other symbols occurred since the previous run of s; each
      // takes at least one position, so the distance value is at least 1.
#if defined(__SSE2__)
      const int q = list.Touch(s);
#else
      const int q = MtfFind(m, s);
      MtfToFront(m, s, q);
#endif
      values[m.lastRun[s]] = i - m.next[s] - q;
    }
    i = RunEnd(values, i, n, s);
    m.next[s] = i - 1;
    m.lastRun[s] = j;
    runs[j] = static_cast<uint8_t>(s);
    ++j;
  }
#if defined(__SSE2__)
  list.Finish();
#endif

  // The symbol table: first position + 1 of each symbol, or 0 and the
  // number of absent symbols that directly follow it. The latest run of each
  // symbol has no successor: its distance value is 0.
  int k = 0;
  while (k < 256) {
    int32_t first = m.sym[k].firstPos;
    if (first >= 0) {
      DcEncodeInt(coder, first + 1, k);
      values[m.lastRun[k]] = 0;
      ++k;
    } else {
      DcEncodeInt(coder, 0, k);
      int end = k + 1;
      while (end < 256 && m.sym[end].firstPos < 0) ++end;
      DcEncodeInt(coder, end - k - 1, 0);
      k = end;
    }
  }

  // A block of one symbol is a single run: the table says it all.
  if (m.mtfCount == 1) return;
  // EncodeValue for every run, with the previous bit length held in a
  // register: the model's byte stores (avg) would otherwise make the
  // compiler fetch it from memory again for every integer.
  Interval iv = LoadInterval(coder.rc);
  int lastLen = m.lastLen;
  for (int32_t c = 0; c < j; ++c) {
    EnsureRoom(iv);
    SymbolRec& r = m.sym[runs[c]];
    const uint32_t a = r.avg;
    lastLen = EncodeInt(m.ic, SelectTables(m, r, lastLen, a), iv, values[c]);
    r.avg = static_cast<uint8_t>((a + static_cast<uint32_t>(lastLen)) >> 1);
  }
  m.lastLen = lastLen;
  StoreInterval(iv);
}

int32_t DcDecode(Coder& c, uint8_t* buf, int32_t limit) { return DecodeBlock<true>(c, buf, limit); }

int32_t DcDecodeUnchecked(Coder& c, uint8_t* buf, int32_t limit) { return DecodeBlock<false>(c, buf, limit); }
