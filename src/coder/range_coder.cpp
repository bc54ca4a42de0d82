// The carry-less binary range coder: 32-bit registers, whole bytes in and
// out. An interval that straddles a multiple of 2^24 while it is narrow is cut
// down to one side of it, so a byte once written never changes and the coder
// needs no carry handling. The encoder's buffer is only there to let the
// coding step store a byte without a branch.
#include <cstring>

#include "coder/coder_internal.h"
#include "driver/driver.h"

// The run's one coder. Set by CoderBind (pipeline set-up) and CoderStart (each
// stream); its stream is borrowed from the container, which closes it.
RangeCoder g_rc = {0, 0xFFFFFFFFu, 0, nullptr, 0, g_rc.bytes, nullptr, nullptr, nullptr, {}};

void CoderBind(uint8_t mode, ArchiveStream& stream) {
  g_rc.mode = mode;
  g_rc.stream = &stream;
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
// the block itself.
uint8_t* FlushCodeBytes(uint8_t* out) {
  g_rc.stream->Write(g_rc.bytes, static_cast<size_t>(out - g_rc.bytes));
  return g_rc.bytes;
}

void FlushCodeBytes() { g_rc.out = FlushCodeBytes(g_rc.out); }

void PutCodeByte() {
  if (g_rc.out >= g_rc.bytes + kOutBytes) FlushCodeBytes();
  *g_rc.out++ = static_cast<uint8_t>(g_rc.low >> 24);
}

void GetCodeByte() {
  const int c = g_rc.stream->Get();
  if (UNLIKELY(c < 0)) FatalDamaged();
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
  ArchiveStream* const s = g_rc.stream;
  uint32_t code = d.code;
  const Ends out = Normalize(d.code - d.x, d.range, [s, &code](uint32_t) {
    const int c = s->Get();
    if (UNLIKELY(c < 0)) FatalDamaged();
    code = (code << 8) | static_cast<uint32_t>(c);
  });
  return {code - out.low, out.range, code};
}

AheadRegs BeginAhead() {
  const ArchiveStream& s = *g_rc.stream;
  g_rc.aheadBase = s.Base();
  g_rc.aheadEnd = s.Limit();
  g_rc.aheadValid = s.Valid();
  return {g_rc.code - g_rc.low, g_rc.range, g_rc.low, s.Next()};
}

const uint8_t* RefillAhead(const uint8_t* in) {
  RangeCoder& rc = g_rc;
  if (rc.aheadEnd != rc.aheadValid) {
    // The file has ended: what is left is the padding, which no valid
    // stream reaches.
    if (in > rc.aheadValid) FatalDamaged();
    return in;
  }
  ArchiveStream& s = *rc.stream;
  in = s.Refill(in);
  rc.aheadEnd = s.Limit();
  rc.aheadValid = s.Valid();
  return in;
}

void EndAhead(const AheadRegs& r) {
  RangeCoder& rc = g_rc;
  if (r.in > rc.aheadValid) FatalDamaged();
  rc.stream->Take(r.in);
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
  return {code - out.low, out.range, out.low, static_cast<uint32_t>(in - g_rc.aheadBase)};
}
