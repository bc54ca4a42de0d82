// Internals of the entropy coder shared between its three source files and
// its unit tests and benchmark: the range coder's register record with the
// inline coding step, the integer code's tables, and the distance coder's
// model. Other modules include coder.h only.
#pragma once
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coder/coder.h"
#include "driver/driver.h"
#include "format/archive_stream.h"
#include "sys/compiler.h"

// ---- Range coder ---------------------------------------------------------

// After every completed coding step the interval is at least this wide, so
// a binary decision (range >> 12) and a frequency table (range / T with
// T < 8192) always leave every symbol a non-empty share.
constexpr uint32_t kMinRange = 0x4000;
// A byte leaves the coder once the top byte of the interval's two ends agree.
constexpr uint32_t kTopByte = 1u << 24;
// Binary decisions use 12-bit probabilities.
constexpr int kProbBits = 12;
constexpr uint32_t kProbOne = 1u << kProbBits;

// The encoder's bytes gather in the coder's own buffer and go to the stream
// in pieces of kOutBytes (and whatever is left when a stream ends), so that
// the coding step can store its byte whether or not one leaves, and keep it
// by advancing the buffer's end: no branch on an outcome that is as good as
// random. The coding loops make sure that at least kOutSlack bytes are free
// before a batch of steps that writes fewer than that on its fast path
// (at most one byte per step); the rare path checks its own room.
constexpr size_t kOutBytes = size_t{1} << 16;
constexpr size_t kOutSlack = 2048;
// The decoder's hot loop takes its bytes straight from the archive stream's
// buffer (ArchiveStream's read-ahead), and hands back its position when it
// returns, so the next reader of the archive (the container, or the coder
// byte by byte) goes on right behind the last byte decoded. An integer
// takes at most kAheadMargin bytes on the coding step's fast path (one per
// step, 55 steps), so that many must be ahead before each one; past the
// end of the file the stream's zero pad stands in for them.
constexpr size_t kAheadMargin = 64;
static_assert(kAheadMargin <= ArchiveStream::kZeroPad);

// The range coder of one coder object. CoderBind sets stream and direction
// (the pipeline's set-up); CoderStart resets low and range at the start of
// every coded stream. The stream is borrowed: its owner (the container)
// binds it and closes the file. The coding step's upper end ("high") is a
// local of the step, recomputed before every use, so it is not kept here.
// Invariant: low + range <= 0xFFFFFFFF (no carry can arise); after every
// completed step range >= kMinRange. Encoder: bytes[0..out) are coded bytes
// not yet handed to the stream; CoderFlush hands them all over, so between
// streams the buffer is empty and the stream holds every byte coded.
struct RangeCoder {
  uint32_t low;
  uint32_t range;
  uint32_t code;  // decoder: the last four bytes read, newest in the low byte
  ArchiveStream* stream;
  CoderMode mode;
  uint8_t* out;   // encoder: the next free byte of bytes
  // Decoder, while a block's runs are decoded (ReadAhead): the stream's
  // buffer as it stood at the last refill. [.., aheadEnd) is what the
  // coding step may take without a check, [.., aheadValid) what was read
  // from the file; beyond it, once the file has ended, the stream's zero
  // pad stands in. aheadBase is the buffer's first byte.
  const uint8_t* aheadBase;
  const uint8_t* aheadEnd;
  const uint8_t* aheadValid;
  alignas(64) uint8_t bytes[kOutBytes + kOutSlack];
};

// Writes the top byte of low to the stream, through the buffer.
void PutCodeByte(RangeCoder& rc);
// Shifts the next stream byte into code. The decoder reads exactly the bytes
// the encoder wrote, so end of file here means the stream was cut short: the
// run ends through FatalDamaged.
void GetCodeByte(RangeCoder& rc);
// Hands the buffered bytes bytes[0..out) to the stream and returns the
// buffer's start, the new out; a failed write ends the run through
// FatalWrite.
NOINLINE uint8_t* FlushCodeBytes(RangeCoder& rc, uint8_t* out);
// The same with rc.out.
void FlushCodeBytes(RangeCoder& rc);
// The coder's two registers and the buffer's end, and the coder they belong
// to. A hot loop copies them out of the coder into a local Interval, codes
// with it and stores it back, so that they stay in machine registers from
// one step to the next; the rare part of the step takes the registers as
// scalars and returns them by value (IntervalEnds) for the same reason.
struct Interval {
  uint32_t low;
  uint32_t range;
  uint8_t* out;
  RangeCoder* rc;
};
struct IntervalEnds {
  uint32_t low;
  uint32_t range;
  uint8_t* out;
};

FORCE_INLINE Interval LoadInterval(RangeCoder& rc) { return {rc.low, rc.range, rc.out, &rc}; }

FORCE_INLINE void StoreInterval(const Interval& iv) {
  iv.rc->low = iv.low;
  iv.rc->range = iv.range;
  iv.rc->out = iv.out;
}

// Makes sure kOutSlack bytes are free before a batch of coding steps.
FORCE_INLINE void EnsureRoom(Interval& iv) {
  if (UNLIKELY(iv.out >= iv.rc->bytes + kOutBytes)) iv.out = FlushCodeBytes(*iv.rc, iv.out);
}

// The encoder's rare part of the coding step, for when more than one byte
// leaves or the interval has become narrower than kMinRange: narrows a
// straddling interval to one side, moves bytes to the buffer (checking its
// room) and widens range again.
NOINLINE IntervalEnds NormalizeInterval(RangeCoder& rc, uint32_t low, uint32_t range, uint8_t* out);

// The encoder's coding step once the interval's new ends are known: low is
// its lower end, high its upper end (exclusive). Both come from the old
// interval through one multiplication each, so the test whether a byte
// leaves does not wait for the width as well. This is the chain of
// dependent operations that runs from one coding step to the next through
// the whole block: every operation saved on it counts.
FORCE_INLINE void Narrowed(Interval& iv, uint32_t low, uint32_t high) {
  const uint32_t range = high - low;
  const uint32_t apart = low ^ high;
  const uint32_t agree = apart < kTopByte;
  uint8_t* const out = iv.out;
  *out = static_cast<uint8_t>(low >> 24);
  iv.out = out + agree;
  const uint32_t shift = agree << 3;
  iv.low = low << shift;
  iv.range = range << shift;
  // A byte leaves when the top bytes of the interval's two ends agree, which
  // happens on a good part of the steps, unpredictably, so the byte is
  // always stored and kept only by advancing out, and the registers shift
  // by 0 or 8. The rare part takes the step over from the ends before the
  // shift whenever it may be needed: a straddling interval no wider than
  // kMinRange, one that leaves a second byte (its top two bytes agree), or
  // one still narrower than kMinRange after its byte left (range < 64). All
  // three have range <= kMinRange or ends that agree in their top two bytes;
  // the few intervals that pass this test without needing the rare part
  // come out of it as the shift above left them.
  if (UNLIKELY((range <= kMinRange) | (apart < (1u << 16)))) {
    const IntervalEnds e = NormalizeInterval(*iv.rc, low, range, out);
    iv.low = e.low;
    iv.range = e.range;
    iv.out = e.out;
  }
}

// The encoder's coding step on [low + start * unit, low + end * unit), unit
// being range divided by the scale's total. REQUIRES: start < end <= the
// scale's total.
FORCE_INLINE void Narrow(Interval& iv, uint32_t unit, uint32_t start, uint32_t end) {
  Narrowed(iv, iv.low + start * unit, iv.low + end * unit);
}

// range / t for the totals of the integer code's slot tables
// (2 <= t < kMaxTotal), which every coded integer needs once. A division is a long step on the chain of
// dependent operations that runs through range from one coding step to the
// next; a multiplication by ceil(2^64 / t) that keeps the upper 64 bits of the
// product gives the same quotient for every 32-bit dividend (t < 2^32) in a
// fraction of the time. The reciprocal is looked up by t, which is known well
// before range is, so the load stays off that chain.
constexpr uint32_t kMaxTotal = 8192;
#if defined(__SIZEOF_INT128__)
struct Reciprocals {
  uint64_t of[kMaxTotal];
};
constexpr Reciprocals MakeReciprocals() {
  Reciprocals r{};
  for (uint32_t t = 2; t < kMaxTotal; ++t) r.of[t] = ~uint64_t{0} / t + 1;
  return r;
}
// of[1] is never used: a total is at least 2 (two tables of nine counts).
inline constexpr Reciprocals kReciprocals = MakeReciprocals();

FORCE_INLINE uint32_t DivideByTotal(uint32_t range, uint32_t t) {
  assert(t >= 2 && t < kMaxTotal);
  __extension__ using Wide = unsigned __int128;
  return static_cast<uint32_t>((static_cast<Wide>(kReciprocals.of[t]) * range) >> 64);
}
#else
FORCE_INLINE uint32_t DivideByTotal(uint32_t range, uint32_t t) { return range / t; }
#endif

// The coding step: narrows the interval to [start, start + size) in units of
// range, which the caller has already divided by its scale's total.
// REQUIRES: start + size does not exceed that total, size >= 1.
FORCE_INLINE void CodeRange(Interval& iv, uint32_t start, uint32_t size) {
  Narrow(iv, iv.range, start, start + size);
}


// Codes one binary decision: p (1..4095) is the probability of outcome 0 in
// 4096ths; outcome 0 takes the lower part of the interval.
// The outcome is as good as random to the branch predictor, so both sides
// are computed and one is picked by a mask: CodeRange(0, p) for 0,
// CodeRange(p, 4096 - p) for 1.
FORCE_INLINE void EncodeBit(Interval& iv, uint32_t p, int bit) {
  // The ends as masks of the outcome, which is known long before the
  // interval is: [0, p) for 0, [p, 4096) for 1.
  const uint32_t one = 0u - static_cast<uint32_t>(bit);
  Narrow(iv, iv.range >> kProbBits, p & one, (kProbOne & one) | (p & ~one));
}

FORCE_INLINE void EncodeBit(RangeCoder& rc, uint32_t p, int bit) {
  Interval iv = LoadInterval(rc);
  EnsureRoom(iv);
  EncodeBit(iv, p, bit);
  StoreInterval(iv);
}

// The decoder's registers. The decoder never needs low itself on the common
// path, only the distance from low to the code bytes read, so it keeps that
// (x = code - low) and saves a subtraction on every decision's chain of
// dependent operations; low = code - x whenever the interval is narrow. A
// block's decoding loop copies the registers out of the coder and keeps them
// in machine registers from one decision to the next, as the encoder does
// with its Interval; the rare part of the step takes and returns them by
// value (DecoderEnds).
struct DecoderRegs {
  uint32_t x;      // code - low
  uint32_t range;
  uint32_t code;   // the last four bytes read, newest in the low byte
  RangeCoder* rc;
};
struct DecoderEnds {
  uint32_t x;
  uint32_t range;
  uint32_t code;
};

FORCE_INLINE DecoderRegs LoadDecoder(RangeCoder& rc) { return {rc.code - rc.low, rc.range, rc.code, &rc}; }

FORCE_INLINE void StoreDecoder(const DecoderRegs& d) {
  d.rc->low = d.code - d.x;
  d.rc->range = d.range;
  d.rc->code = d.code;
}

// NormalizeInterval for the decoder's registers: shifts stream bytes into
// code as the interval moves.
NOINLINE DecoderEnds NormalizeDecoder(RangeCoder& rc, uint32_t x, uint32_t range, uint32_t code);

FORCE_INLINE void CheckDecoder(DecoderRegs& d) {
  if (LIKELY(d.range >= kTopByte)) return;
  const uint32_t low = d.code - d.x;
  if ((low ^ (low + d.range)) >= kTopByte && d.range > kMinRange) return;
  const DecoderEnds e = NormalizeDecoder(*d.rc, d.x, d.range, d.code);
  d.x = e.x;
  d.range = e.range;
  d.code = e.code;
}

// The decoder's coding step, the mirror of CodeRange.
FORCE_INLINE void CodeRange(DecoderRegs& d, uint32_t start, uint32_t size) {
  d.x -= start * d.range;
  d.range *= size;
  CheckDecoder(d);
}

// The decoder's registers while it reads ahead: the coding step then takes
// its byte from memory without a branch (see CheckAhead), which needs low
// itself beside x; code is low + x.
struct AheadRegs {
  uint32_t x;      // code - low
  uint32_t range;
  uint32_t low;
  const uint8_t* in;  // the next byte to take
  RangeCoder* rc;
};

// Starts reading ahead with rc's registers; nothing is read yet.
AheadRegs BeginAhead(RangeCoder& rc);
// Stores the registers back into the coder and hands the stream the position
// behind the bytes taken; the rest stays in its buffer for the next reader.
// A stream that ended before the bytes taken did (the padding was used) is
// damaged: FatalDamaged.
void EndAhead(const AheadRegs& r);
// Makes sure kAheadMargin bytes are ahead of in, having the stream read
// more (keeping the bytes not yet taken) unless the file has ended; past
// the end of the file it ends the run (FatalDamaged). Returns the new in.
NOINLINE const uint8_t* RefillAhead(RangeCoder& rc, const uint8_t* in);
// The rare part of the step for the read-ahead registers. They go in as four
// scalars and come back as sixteen bytes, the next byte as its place in the
// buffer: both travel in machine registers, where a 24-byte record would go
// through memory on every call.
struct AheadStep {
  uint32_t x;
  uint32_t range;
  uint32_t low;
  uint32_t at;  // the next byte to take is rc.aheadBase[at]
};
NOINLINE AheadStep NormalizeAhead(RangeCoder& rc, uint32_t x, uint32_t range, uint32_t low, const uint8_t* in);

// Before each integer decoded while reading ahead; nothing to do when the
// decoder reads a byte at a time.
FORCE_INLINE void KeepAhead(AheadRegs& r) {
  if (UNLIKELY(static_cast<size_t>(r.rc->aheadEnd - r.in) < kAheadMargin)) r.in = RefillAhead(*r.rc, r.in);
}

FORCE_INLINE void KeepAhead(DecoderRegs&) {}

// The end of the decoder's coding step while reading ahead: Narrowed's
// mirror. The next byte is always loaded and taken only when a byte leaves
// the encoder's interval, so the step has no branch on it.
FORCE_INLINE void CheckAhead(AheadRegs& r) {
  const uint32_t agree = (r.low ^ (r.low + r.range)) < kTopByte;
  const uint32_t byte = *r.in;
  r.in += agree;
  const uint32_t shift = agree << 3;
  r.low <<= shift;
  r.range <<= shift;
  r.x = (r.x << shift) | (byte & (0u - agree));
  if (UNLIKELY(((r.low ^ (r.low + r.range)) < kTopByte) | (r.range < kMinRange + 1 - agree))) {
    const AheadStep t = NormalizeAhead(*r.rc, r.x, r.range, r.low, r.in);
    r = {t.x, t.range, t.low, r.rc->aheadBase + t.at, r.rc};
  }
}

// The decoder's step once the interval's lower end has moved up by `by` and
// its width is range: on either register form.
FORCE_INLINE void Narrow(DecoderRegs& d, uint32_t by, uint32_t range) {
  d.x -= by;
  d.range = range;
  CheckDecoder(d);
}

FORCE_INLINE void Narrow(AheadRegs& r, uint32_t by, uint32_t range) {
  r.x -= by;
  r.low += by;
  r.range = range;
  CheckAhead(r);
}

FORCE_INLINE void CodeRange(AheadRegs& r, uint32_t start, uint32_t size) {
  Narrow(r, start * r.range, r.range * size);
}

// The coding step on the coder's own registers, in either direction.
FORCE_INLINE void CodeRange(RangeCoder& rc, uint32_t start, uint32_t size) {
  if (rc.mode == CoderMode::kDecode) {
    DecoderRegs d = LoadDecoder(rc);
    CodeRange(d, start, size);
    StoreDecoder(d);
  } else {
    Interval iv = LoadInterval(rc);
    EnsureRoom(iv);
    CodeRange(iv, start, size);
    StoreInterval(iv);
  }
}

// Decodes one binary decision coded by EncodeBit with the same p.
// Branch-free like EncodeBit.
template <typename Regs>
FORCE_INLINE int DecodeBit(Regs& d, uint32_t p) {
  const uint32_t unit = d.range >> kProbBits;
  const uint32_t split = p * unit;
  const int bit = d.x >= split;
  const uint32_t one = 0u - static_cast<uint32_t>(bit);
  Narrow(d, split & one, (((unit << kProbBits) - split) & one) | (split & ~one));
  return bit;
}

// The same on the coder's own registers.
FORCE_INLINE int DecodeBit(RangeCoder& rc, uint32_t p) {
  DecoderRegs d = LoadDecoder(rc);
  const int bit = DecodeBit(d, p);
  StoreDecoder(d);
  return bit;
}

// Codes a symbol with cumulative count c and count f of a table whose total
// is t. REQUIRES: 1 <= f, c + f <= t, t < 65536.
FORCE_INLINE void EncodeFreq(RangeCoder& rc, uint32_t c, uint32_t f, uint32_t t) {
  rc.range /= t;
  CodeRange(rc, c, f);
}

// First half of decoding a frequency-table symbol of total t: returns the
// target value, which lies in [c, c + f) of the symbol that was coded; the
// caller then calls CodeRange(rc, c, f). A corrupt stream may yield any
// value.
FORCE_INLINE uint32_t DecodeFreq(RangeCoder& rc, uint32_t t) {
  rc.range /= t;
  return (rc.code - rc.low) / rc.range;
}

// ---- Adaptive integer code -------------------------------------------------

// A length-slot table: count[1..9] are the counts of slots 1..9 (lengths 1..7,
// the value 0, the escape), count[0] their sum, kept below kFreqLimit.
struct LenFreq {
  uint16_t count[10];
};
constexpr int kSlotZero = 8;    // the slot of the value 0
constexpr int kSlotEscape = 9;  // bit length 8 or more, continued in unary
// A table is halved when its total reaches this, so two tables together stay
// below 8192 and a frequency-coded symbol always gets range / T >= 2.
constexpr uint32_t kFreqLimit = 4096;
// Escape tables: entry k is the probability that the bit length stops at
// 8 + k. Values are at most 2^31 - 1, so lengths end at 31: at most 23
// continue decisions, entries 0..23 in use.
constexpr int kEscSize = 32;
constexpr int kMaxEscapeIndex = 23;
constexpr int kMaxBits = 31;

// The integer code's own state: one instance, inside the distance coder's
// model.
struct IntCoder {
  uint8_t rateA;     // adaptation shift of the context slot table
  uint8_t rateB;     // adaptation shift of the per-symbol slot table
  uint8_t escRateA;  // adaptation shift of the shared escape table
  uint8_t escRateB;  // adaptation shift of the per-symbol escape table
  // Probability of a 0 mantissa bit: row = bit length, column = bit position
  // from the least significant bit.
  uint16_t bitProb[32][32];
};

// The tables one integer is coded with, chosen by the caller from its model:
// a shared and an own slot table, a shared and an own escape table.
struct IntTables {
  LenFreq* freqA;
  LenFreq* freqB;
  uint16_t* escA;
  uint16_t* escB;
};

// Stores the four rates and sets every mantissa probability to one half.
void InitIntCoder(IntCoder& ic, uint8_t rateA, uint8_t rateB, uint8_t escRateA,
                  uint8_t escRateB);
// Sets n consecutive slot tables to their initial state (all counts 1).
void InitLenFreq(LenFreq* t, int n);
// Sets n consecutive escape tables of kEscSize entries to one half.
void InitProbs(uint16_t* p, int n);
// Halves a slot table whose total reached kFreqLimit.
NOINLINE void HalveFreq(LenFreq& t);

// Adapts table t after slot s (1..9) was coded. The increment grows with the
// table's total, so a table keeps adapting at the same relative speed as its
// counts grow; +5 lets a young table move.
FORCE_INLINE void UpdateFreq(LenFreq& t, int s, int shift) {
  uint16_t inc = static_cast<uint16_t>((t.count[0] >> shift) + 5);
  t.count[s] = static_cast<uint16_t>(t.count[s] + inc);
  t.count[0] = static_cast<uint16_t>(t.count[0] + inc);
  if (UNLIKELY(t.count[0] >= kFreqLimit)) HalveFreq(t);
}

// Codes a length slot (0 is taken as the value-0 slot) with the combined
// model of t.freqA and t.freqB, and adapts both.
FORCE_INLINE void EncodeSlot(const IntCoder& ic, const IntTables& t, Interval& iv, int s) {
  if (s == 0) s = kSlotZero;
  const uint16_t* a = t.freqA->count;
  const uint16_t* b = t.freqB->count;
  uint32_t total = a[0] + b[0];
  uint32_t f = a[s] + b[s];
  // The slots below s, summed over a fixed span with a mask instead of a
  // loop that ends at s (s is as good as random to the branch predictor).
  // The escape, the last slot, starts at total - f.
#if defined(__SSE2__)
  // The same as running sums of the eight slots 1..8 in one vector (the
  // counts add up to less than 2^16): ends[k] is where slot k ends, ends[0]
  // is 0, so slot s starts at ends[s - 1], the escape included.
  __m128i sum = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 1)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 1)));
  sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 2));
  sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
  sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
  uint16_t ends[1 + 8];
  ends[0] = 0;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ends + 1), sum);
  const uint32_t c = ends[s - 1];
#else
  uint32_t c = 0;
  for (int k = 1; k < kSlotEscape; ++k) c += (a[k] + b[k]) & (0u - static_cast<uint32_t>(k < s));
#endif
  Narrow(iv, DivideByTotal(iv.range, total), c, c + f);
  UpdateFreq(*t.freqA, s, ic.rateA);
  UpdateFreq(*t.freqB, s, ic.rateB);
}

// Mirror of EncodeSlot: returns the slot, 1..9. This is DecodeFreq with
// its second division saved: instead of the target v = x / unit, where x is
// code - low and unit = range / total, x is compared with the cumulative
// counts times unit (v >= c exactly when x >= c * unit).
template <typename Regs>
FORCE_INLINE int DecodeSlot(const IntCoder& ic, const IntTables& t, Regs& d) {
  const uint16_t* a = t.freqA->count;
  const uint16_t* b = t.freqB->count;
  uint32_t total = a[0] + b[0];
  uint32_t unit = d.range = DivideByTotal(d.range, total);
  uint32_t x = d.x;
  uint32_t fEsc = a[kSlotEscape] + b[kSlotEscape];
  uint32_t escStart = total - fEsc;
  if (UNLIKELY(x >= total * unit)) {
    // A target beyond the table: only a corrupt stream gets here. Take it as
    // DecodeFreq gives it, as a 16-bit value, and go on from there.
    uint32_t v = static_cast<uint16_t>(x / unit);
    x = v >= escStart ? escStart * unit : v * unit;
  }
  int s;
  uint32_t c, f;
  if (x >= escStart * unit) {
    // The escape is recognised by this one test, before any other slot.
    s = kSlotEscape;
    c = escStart;
    f = fEsc;
  } else {
    // x < (f(1) + ... + f(8)) * unit, so the slot is 1 + the number of
    // slots 1..7 whose end lies at or below x: counted over a fixed span,
    // with no branch on where the search would have stopped.
    uint32_t end = 0;
    s = 1;
    c = 0;
    for (int k = 1; k < kSlotZero; ++k) {
      end += a[k] + b[k];
      const uint32_t past = x >= end * unit;
      s += static_cast<int>(past);
      c = past ? end : c;
    }
    f = a[s] + b[s];
  }
  CodeRange(d, c, f);
  UpdateFreq(*t.freqA, s, ic.rateA);
  UpdateFreq(*t.freqB, s, ic.rateB);
  return s;
}

FORCE_INLINE int DecodeSlot(RangeCoder& rc, const IntCoder& ic, const IntTables& t) {
  DecoderRegs d = LoadDecoder(rc);
  const int s = DecodeSlot(ic, t, d);
  StoreDecoder(d);
  return s;
}

// A probability of outcome 0 after outcome bit, moved by 1/2^shift of its
// distance to the bound: down by p >> shift after a 1, up by
// (4096 - p) >> shift after a 0, picked by a mask rather than a branch.
FORCE_INLINE constexpr uint16_t AdaptProb(uint32_t p, int bit, int shift) {
  const uint32_t one = 0u - static_cast<uint32_t>(bit);
  return static_cast<uint16_t>(p - ((p >> shift) & one) + (((kProbOne - p) >> shift) & ~one));
}

// Decision k of the escape's unary continuation: continue (1) or stop (0).
// The shared table adapts faster (smaller shift) than the symbol's own.
FORCE_INLINE void AdaptEscape(const IntCoder& ic, const IntTables& t, int k, int bit) {
  t.escA[k] = AdaptProb(t.escA[k], bit, ic.escRateA);
  t.escB[k] = AdaptProb(t.escB[k], bit, ic.escRateB);
}

// Probability that the escape stops at index k: the mean of the shared
// entry and the symbol's own.
FORCE_INLINE uint32_t EscapeProb(const IntTables& t, int k) {
  return (static_cast<uint32_t>(t.escA[k]) + t.escB[k]) >> 1;
}

// Mantissa probabilities move by 1/256 of their distance to the bound, which
// keeps them within 255..3841.
constexpr int kBitRate = 8;
FORCE_INLINE void AdaptBit(uint16_t& p, int bit) {
  p = AdaptProb(p, bit, kBitRate);
}

// AdaptBit as a table: of[bit][p] is p adapted after outcome bit. The
// encoder, with most of its work on mantissa bits and the chain of its
// coding steps to feed, looks a probability up instead of working out the
// seven operations.
struct AdaptedBits {
  uint16_t of[2][kProbOne];
};
constexpr AdaptedBits MakeAdaptedBits() {
  AdaptedBits t{};
  for (uint32_t p = 0; p < kProbOne; ++p) {
    t.of[0][p] = AdaptProb(p, 0, kBitRate);
    t.of[1][p] = AdaptProb(p, 1, kBitRate);
  }
  return t;
}
inline constexpr AdaptedBits kAdaptedBits = MakeAdaptedBits();

// Codes v (0 <= v <= 2^31 - 1) with the tables t, the interval held in iv;
// returns its bit length.
FORCE_INLINE int EncodeInt(IntCoder& ic, const IntTables& t, Interval& iv, int32_t v) {
  assert(v >= 0);
  uint32_t u = static_cast<uint32_t>(v);
  int len = std::bit_width(u);
  if (len < 8) {
    EncodeSlot(ic, t, iv, len);
  } else {
    EncodeSlot(ic, t, iv, kSlotEscape);
    for (int k = 0; k <= len - 8; ++k) {
      int bit = k < len - 8;  // continue until index len - 8, then stop
      EncodeBit(iv, EscapeProb(t, k), bit);
      AdaptEscape(ic, t, k, bit);
    }
  }
  // The bits below the top one, least significant first, each taken from
  // the bottom of rest; every probability is adapted before its step, which
  // then needs no second look at the table.
  uint16_t* prob = ic.bitProb[len];
  uint32_t rest = u;
  for (int k = 0; k < len - 1; ++k) {
    const uint32_t p = prob[k];
    const int bit = static_cast<int>(rest & 1);
    rest >>= 1;
    prob[k] = kAdaptedBits.of[bit][p];
    EncodeBit(iv, p, bit);
  }
  return len;
}

// Mirror of EncodeInt, the registers held in d: returns the value and stores
// its bit length in *len.
// A stream asking for a bit length beyond 31 ends the run (FatalDamaged).
template <typename Regs>
FORCE_INLINE int32_t DecodeInt(IntCoder& ic, const IntTables& t, Regs& d, int* lenOut) {
  int s = DecodeSlot(ic, t, d);
  if (s == kSlotZero) {
    *lenOut = 0;
    return 0;
  }
  int len = s;
  if (s == kSlotEscape) {
    len = 8;
    for (int k = 0;; ++k) {
      int bit = DecodeBit(d, EscapeProb(t, k));
      AdaptEscape(ic, t, k, bit);
      if (!bit) break;
      // Values end at 2^31 - 1: no valid stream continues past index 23.
      if (UNLIKELY(k == kMaxEscapeIndex)) FatalDamaged();
      ++len;
    }
  }
  uint32_t v = 1u << (len - 1);
  uint16_t* prob = ic.bitProb[len];
  for (int k = 0; k < len - 1; ++k) {
    int bit = DecodeBit(d, prob[k]);
    AdaptBit(prob[k], bit);
    v |= static_cast<uint32_t>(bit) << k;
  }
  *lenOut = len;
  return static_cast<int32_t>(v);
}

// The same on the coder's own registers.
FORCE_INLINE int32_t DecodeInt(RangeCoder& rc, IntCoder& ic, const IntTables& t, int* lenOut) {
  DecoderRegs d = LoadDecoder(rc);
  const int32_t v = DecodeInt(ic, t, d, lenOut);
  StoreDecoder(d);
  return v;
}

// ---- Distance coder --------------------------------------------------------

// Per-symbol part of the model.
struct SymbolRec {
  int32_t firstPos;  // encoder, per block: first position, -1 if absent
  uint8_t avg;       // running mean of the bit lengths coded for the symbol
  LenFreq freq;      // per-symbol slot table
  uint16_t esc[kEscSize];  // per-symbol escape table
};

// The adaptive model of a coder. InitModel sets it up once per run; the
// adaptive parts (avg, freq, esc, ctxFreq, escShared, lastLen, ic) then carry
// across all blocks and streams. firstPos, next, lastRun, mtf, mtfGrp and
// queue are work space rebuilt for every block.
struct DcModel {
  SymbolRec sym[256];
  // Context slot tables: row = class of the previous bit length (0..3),
  // column = the symbol's avg clamped to 8 (columns 9..31 are never chosen).
  LenFreq ctxFreq[4][32];
  // Shared escape tables: 1 for symbols whose avg exceeds 8, 0 otherwise.
  uint16_t escShared[2][kEscSize];
  // Encoder: last position of the symbol's latest run. Decoder: where the
  // symbol's next run begins (n or more when it has none).
  int32_t next[256];
  IntCoder ic;
  // Encoder: symbols seen in the block, most recently used first (while the
  // block's runs are found, the first 16 are kept in a register instead).
  alignas(16) uint8_t mtf[256];
  int32_t mtfCount;
  // Decoder: the block's symbols in strictly increasing order of next, and
  // key[k] == next[queue[k]] - k, which never decreases along the queue.
  // Entries from queueCount on are room for the decoder's 8-entry steps
  // past the end; key[queueCount] is a stop above every valid start.
  uint8_t queue[256 + 16];
  int32_t key[256 + 16];
  int32_t queueCount;
  // Encoder: mtfGrp[x] == (position of x in mtf) >> 4 for every x in mtf.
  uint8_t mtfGrp[256];
  int32_t lastLen;  // bit length of the latest integer, any context
  // Encoder: index of the symbol's latest run in the block's run list.
  int32_t lastRun[256];
};

// The coder object: the range coder and the model it codes with. Both
// carry over from stream to stream (the model adapts across the run); the
// range coder's registers are reset by CoderStart.
struct Coder {
  RangeCoder rc;
  DcModel model;
};

// Decodes a block like DcDecode but without the run loop's checks against
// damaged streams. For the benchmark only, to show what the checks cost;
// valid streams decode identically.
int32_t DcDecodeUnchecked(Coder& c, uint8_t* buf, int32_t limit);
