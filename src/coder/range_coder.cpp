// The carry-less binary range coder: 32-bit registers, whole bytes in and
// out. An interval that straddles a multiple of 2^24 while it is narrow is cut
// down to one side of it, so a byte once written never changes and the coder
// needs no carry handling. The encoder's buffer is only there to let the
// coding step store a byte without a branch.
#include <cstring>
#include <new>

#include "coder/coder_internal.h"
#include "driver/driver.h"

void CoderDelete::operator()(Coder* c) const noexcept { delete c; }

CoderPtr NewCoder() {
  CoderPtr c(new (std::nothrow) Coder);
  if (c) {
    RangeCoder& rc = c->rc;
    rc.low = 0;
    rc.range = 0xFFFFFFFFu;
    rc.code = 0;
    rc.stream = nullptr;
    rc.mode = CoderMode::kEncode;
    rc.out = rc.bytes;
    rc.aheadBase = rc.aheadEnd = rc.aheadValid = nullptr;
  }
  return c;
}

void CoderBind(Coder& c, CoderMode mode, ArchiveStream& stream) {
  c.rc.mode = mode;
  c.rc.stream = &stream;
  c.rc.out = c.rc.bytes;
}

void CoderStart(Coder& c) {
  c.rc.low = 0;
  c.rc.range = 0xFFFFFFFFu;
}

void CoderLoad(Coder& c) {
  for (int k = 0; k < 4; ++k) GetCodeByte(c.rc);
}

void CoderFlush(Coder& c) {
  RangeCoder& rc = c.rc;
  for (int k = 0; k < 4; ++k) {
    PutCodeByte(rc);
    rc.low <<= 8;
  }
  FlushCodeBytes(rc);
}

// The coder's stream is used by one thread at a time: the thread that codes
// the block, which the pipeline hands from one thread to the other only with
// the block itself.
uint8_t* FlushCodeBytes(RangeCoder& rc, uint8_t* out) {
  rc.stream->Write(rc.bytes, static_cast<size_t>(out - rc.bytes));
  return rc.bytes;
}

void FlushCodeBytes(RangeCoder& rc) { rc.out = FlushCodeBytes(rc, rc.out); }

void PutCodeByte(RangeCoder& rc) {
  if (rc.out >= rc.bytes + kOutBytes) FlushCodeBytes(rc);
  *rc.out++ = static_cast<uint8_t>(rc.low >> 24);
}

void GetCodeByte(RangeCoder& rc) {
  const int c = rc.stream->Get();
  if (UNLIKELY(c < 0)) FatalDamaged();
  rc.code = (rc.code << 8) | static_cast<uint32_t>(c);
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

IntervalEnds NormalizeInterval(RangeCoder& rc, uint32_t low, uint32_t range, uint8_t* out) {
  // Flushing here whenever kOutBytes are taken leaves the batch of steps
  // under way its kOutSlack bytes beyond them, whatever this step writes.
  const Ends done = Normalize(low, range, [&rc, &out](uint32_t at) {
    if (UNLIKELY(out >= rc.bytes + kOutBytes)) out = FlushCodeBytes(rc, out);
    *out++ = static_cast<uint8_t>(at >> 24);
  });
  return {done.low, done.range, out};
}

DecoderEnds NormalizeDecoder(RangeCoder& rc, uint32_t x, uint32_t range, uint32_t code) {
  ArchiveStream* const s = rc.stream;
  const Ends out = Normalize(code - x, range, [s, &code](uint32_t) {
    const int c = s->Get();
    if (UNLIKELY(c < 0)) FatalDamaged();
    code = (code << 8) | static_cast<uint32_t>(c);
  });
  return {code - out.low, out.range, code};
}

AheadRegs BeginAhead(RangeCoder& rc) {
  const ArchiveStream& s = *rc.stream;
  rc.aheadBase = s.Base();
  rc.aheadEnd = s.Limit();
  rc.aheadValid = s.Valid();
  return {rc.code - rc.low, rc.range, rc.low, s.Next(), &rc};
}

const uint8_t* RefillAhead(RangeCoder& rc, const uint8_t* in) {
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
  RangeCoder& rc = *r.rc;
  if (r.in > rc.aheadValid) FatalDamaged();
  rc.stream->Take(r.in);
  rc.low = r.low;
  rc.range = r.range;
  rc.code = r.low + r.x;
}

AheadStep NormalizeAhead(RangeCoder& rc, uint32_t x, uint32_t range, uint32_t low, const uint8_t* in) {
  // The straddle rule moves low, so x follows from the code bytes.
  uint32_t code = low + x;
  const Ends out = Normalize(low, range, [&rc, &in, &code](uint32_t) {
    if (UNLIKELY(in >= rc.aheadEnd)) in = RefillAhead(rc, in);
    code = (code << 8) | *in++;
  });
  // Room for the rest of the integer's fast steps.
  if (UNLIKELY(static_cast<size_t>(rc.aheadEnd - in) < kAheadMargin)) in = RefillAhead(rc, in);
  return {code - out.low, out.range, out.low, static_cast<uint32_t>(in - rc.aheadBase)};
}
