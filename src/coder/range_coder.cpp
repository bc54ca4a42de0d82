// The carry-less binary range coder: 32-bit registers, whole bytes in and
// out. An interval that straddles a multiple of 2^24 while it is narrow is cut
// down to one side of it, so a byte once written never changes and the coder
// needs no carry handling and no buffer of its own.
#include <cstdio>

#include "coder/coder_internal.h"
#include "driver/driver.h"

// The run's one coder. Set by CoderBind (pipeline set-up) and CoderStart (each
// stream); its stream is borrowed from the container, which closes it.
RangeCoder g_rc = {0, 0xFFFFFFFFu, 0, nullptr, 0};

// The decoder's mode value; the run set-up passes 1 to encode, 2 to decode.
constexpr uint8_t kModeDecode = 2;

void CoderBind(uint8_t mode, FILE* stream) {
  g_rc.mode = mode;
  g_rc.stream = stream;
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
}

void PutCodeByte() {
  if (UNLIKELY(std::putc(static_cast<int>(g_rc.low >> 24), g_rc.stream) == EOF)) FatalWrite();
}

void GetCodeByte() {
  int c = std::getc(g_rc.stream);
  if (UNLIKELY(c == EOF)) FatalDamaged();
  g_rc.code = (g_rc.code << 8) | static_cast<uint32_t>(c);
}

// Steps of the coding step after the multiplication, taken when the fast
// test in CheckInterval fails. high is low + range, or the end the straddle rule
// chooses; shifting keeps it at most 0xFFFFFF00, so low + range never wraps.
Interval NormalizeInterval(Interval iv) {
  RangeCoder& rc = g_rc;
  rc.low = iv.low;
  uint32_t range = iv.range;
  uint32_t high = rc.low + range;
  for (;;) {
    if ((rc.low ^ high) >= kTopByte) {
      // A wide interval whose ends differ in their top byte is complete. The
      // test is strict: a straddling interval of exactly kMinRange is still
      // narrowed here, while one produced by shifting below is accepted.
      if (range > kMinRange) break;
      // Narrow and straddling a multiple of 2^24: keep the larger side of
      // that boundary (the upper one on a tie) so the top bytes agree.
      uint32_t boundary = high & 0xFF000000u;
      if (high - boundary >= boundary - rc.low) {
        rc.low = boundary;
      } else {
        high = boundary - 1;
      }
    }
    do {
      if (rc.mode == kModeDecode) {
        GetCodeByte();
      } else {
        PutCodeByte();
      }
      rc.low <<= 8;
      high <<= 8;
    } while ((rc.low ^ high) < kTopByte);
    range = high - rc.low;
    if (range >= kMinRange) break;
    // Still too narrow: its ends now differ in the top byte, so the straddle
    // rule applies on the next pass.
  }
  rc.range = range;
  return {rc.low, range};
}
