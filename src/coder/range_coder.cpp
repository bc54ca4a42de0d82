// The carry-less binary range coder: 32-bit registers, whole bytes in and
// out. An interval that straddles a multiple of 2^24 while it is narrow is cut
// down to one side of it, so a byte once written never changes and the coder
// needs no carry handling. The encoder's buffer is only there to let the
// coding step store a byte without a branch.
#include <cstdio>
#include <cstring>

#include "coder/coder_internal.h"
#include "driver/driver.h"

// The run's one coder. Set by CoderBind (pipeline set-up) and CoderStart (each
// stream); its stream is borrowed from the container, which closes it.
RangeCoder g_rc = {0, 0xFFFFFFFFu, 0, nullptr, 0, g_rc.bytes, g_rc.bytes, g_rc.bytes, {}};

void CoderBind(uint8_t mode, FILE* stream) {
  g_rc.mode = mode;
  g_rc.stream = stream;
  g_rc.out = g_rc.bytes;
}

void CoderStart() {
  g_rc.low = 0;
  g_rc.range = 0xFFFFFFFFu;
}

void CoderLoad() {
  for (int k = 0; k < 4; ++k) GetCodeByte();
}

void CoderFlush() {
  for (int k = 0; k < 4; ++k) {
    PutCodeByte();
    g_rc.low <<= 8;
  }
  FlushCodeBytes();
}

// The coder's stream is used by one thread at a time: the thread that codes
// the block, which the pipeline hands from one thread to the other only with
// the block itself. So its bytes move without the stream's lock, which a
// process with a second thread would otherwise take for every byte.
uint8_t* FlushCodeBytes(uint8_t* out) {
  const size_t n = static_cast<size_t>(out - g_rc.bytes);
  if (n != 0 && std::fwrite(g_rc.bytes, 1, n, g_rc.stream) != n) FatalWrite();
  return g_rc.bytes;
}

void FlushCodeBytes() { g_rc.out = FlushCodeBytes(g_rc.out); }

void PutCodeByte() {
  if (g_rc.out >= g_rc.bytes + kOutBytes) FlushCodeBytes();
  *g_rc.out++ = static_cast<uint8_t>(g_rc.low >> 24);
}

void GetCodeByte() {
  int c = getc_unlocked(g_rc.stream);
  if (UNLIKELY(c == EOF)) FatalDamaged();
  g_rc.code = (g_rc.code << 8) | static_cast<uint32_t>(c);
}

namespace {

struct Ends {
  uint32_t low;
  uint32_t range;
};

// Steps of the coding step after the multiplication, taken when the fast
// test in Narrowed or CheckDecoder fails. high is low + range, or the
// end the straddle rule chooses; shifting keeps it at most 0xFFFFFF00, so
// low + range never wraps. move(low) carries one byte to or from the stream
// before low shifts.
template <typename Move>
FORCE_INLINE Ends Normalize(uint32_t low, uint32_t range, Move move) {
  uint32_t high = low + range;
  for (;;) {
    if ((low ^ high) >= kTopByte) {
      // A wide interval whose ends differ in their top byte is complete. The
      // test is strict: a straddling interval of exactly kMinRange is still
      // narrowed here, while one produced by shifting below is accepted.
      if (range > kMinRange) break;
      // Narrow and straddling a multiple of 2^24: keep the larger side of
      // that boundary (the upper one on a tie) so the top bytes agree.
      uint32_t boundary = high & 0xFF000000u;
      if (high - boundary >= boundary - low) {
        low = boundary;
      } else {
        high = boundary - 1;
      }
    }
    do {
      move(low);
      low <<= 8;
      high <<= 8;
    } while ((low ^ high) < kTopByte);
    range = high - low;
    if (range >= kMinRange) break;
    // Still too narrow: its ends now differ in the top byte, so the straddle
    // rule applies on the next pass.
  }
  return {low, range};
}

}  // namespace

Interval NormalizeInterval(Interval iv) {
  // Flushing here whenever kOutBytes are taken leaves the batch of steps
  // under way its kOutSlack bytes beyond them, whatever this step writes.
  uint8_t* out = iv.out;
  const Ends done = Normalize(iv.low, iv.range, [&out](uint32_t low) {
    if (UNLIKELY(out >= g_rc.bytes + kOutBytes)) out = FlushCodeBytes(out);
    *out++ = static_cast<uint8_t>(low >> 24);
  });
  return {done.low, done.range, out};
}

DecoderRegs NormalizeDecoder(DecoderRegs d) {
  FILE* const f = g_rc.stream;
  uint32_t code = d.code;
  const Ends out = Normalize(d.code - d.x, d.range, [f, &code](uint32_t) {
    const int c = getc_unlocked(f);
    if (UNLIKELY(c == EOF)) FatalDamaged();
    code = (code << 8) | static_cast<uint32_t>(c);
  });
  return {code - out.low, out.range, code};
}

AheadRegs BeginAhead() {
  g_rc.aheadEnd = g_rc.bytes;
  g_rc.aheadValid = g_rc.bytes;
  return {g_rc.code - g_rc.low, g_rc.range, g_rc.low, g_rc.bytes};
}

const uint8_t* RefillAhead(const uint8_t* in) {
  RangeCoder& rc = g_rc;
  if (rc.aheadEnd != rc.aheadValid) {
    // The file has ended: what is left is the padding, which no valid
    // stream reaches.
    if (in > rc.aheadValid) FatalDamaged();
    return in;
  }
  const size_t keep = static_cast<size_t>(rc.aheadValid - in);
  std::memmove(rc.bytes, in, keep);
  const size_t got = std::fread(rc.bytes + keep, 1, kAheadChunk, rc.stream);
  rc.aheadValid = rc.bytes + keep + got;
  rc.aheadEnd = rc.aheadValid;
  if (got < kAheadChunk) {
    // End of file (or a read error, which ends the stream as surely): zeros
    // stand in for the missing bytes, so the fast path may go on until the
    // next check finds it has taken one of them.
    std::memset(rc.bytes + keep + got, 0, kAheadMargin);
    rc.aheadEnd += kAheadMargin;
  }
  return rc.bytes;
}

void EndAhead(const AheadRegs& r) {
  RangeCoder& rc = g_rc;
  if (r.in > rc.aheadValid) FatalDamaged();
  const int64_t back = rc.aheadValid - r.in;
  if (back != 0 && SeekBack(rc.stream, back) != 0) FatalDamaged();
  rc.aheadEnd = rc.bytes;
  rc.aheadValid = rc.bytes;
  rc.low = r.low;
  rc.range = r.range;
  rc.code = r.low + r.x;
}

AheadStep NormalizeAhead(uint32_t x, uint32_t range, uint32_t low, const uint8_t* in) {
  // The straddle rule moves low, so x follows from the code bytes.
  uint32_t code = low + x;
  const Ends out = Normalize(low, range, [&in, &code](uint32_t) {
    if (UNLIKELY(in >= g_rc.aheadEnd)) in = RefillAhead(in);
    code = (code << 8) | *in++;
  });
  // Room for the rest of the integer's fast steps.
  if (UNLIKELY(static_cast<size_t>(g_rc.aheadEnd - in) < kAheadMargin)) in = RefillAhead(in);
  return {code - out.low, out.range, out.low, static_cast<uint32_t>(in - g_rc.bytes)};
}
