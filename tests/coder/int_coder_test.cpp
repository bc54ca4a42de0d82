// The adaptive integer code: exact bytes of single integers from fresh
// tables, the halving of a slot table, round trips of values of every bit
// length, and the guard against an escape run no valid stream holds.
#include <gtest/gtest.h>

#include <bit>

#include "coder/coder_internal.h"
#include "coder_test_util.h"
#include "run_error.h"

using namespace coder_test;

namespace {

// An integer coder with its own fresh tables, as the model would set them.
struct FreshTables {
  IntCoder ic;
  LenFreq a, b;
  uint16_t escA[kEscSize], escB[kEscSize];
  FreshTables() {
    InitIntCoder(ic, 10, 5, 2, 3);
    InitLenFreq(&a, 1);
    InitLenFreq(&b, 1);
    InitProbs(escA, 1);
    InitProbs(escB, 1);
  }
  IntTables Tables() { return {&a, &b, escA, escB}; }
  // One integer through the encoder on the test coder's registers.
  int Encode(int32_t v) {
    Interval iv = LoadInterval(Rc());
    const int len = EncodeInt(ic, Tables(), iv, v);
    StoreInterval(iv);
    return len;
  }
  int32_t Decode(int* len) { return DecodeInt(Rc(), ic, Tables(), len); }
};

TEST(IntCoder, SingleIntegersFromFreshTables) {
  struct Case {
    int32_t v;
    int len;
    Bytes out;
  };
  const Case cases[] = {
      {0, 0, {0xC7, 0x1C, 0x71, 0xC4}},
      {1, 1, {0x00, 0x00, 0x00, 0x00}},
      {2, 2, {0x1C, 0x71, 0xC7, 0x1C}},
      {5, 3, {0x47, 0x1C, 0x6E, 0x38}},
      {300, 9, {0xF3, 0x38, 0xD0, 0xE0, 0x00}},
      {70000, 17, {0xFF, 0xF2, 0x17, 0xAE, 0xE0, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value " + std::to_string(c.v));
    FreshTables t;
    int len = -1;
    EXPECT_EQ(EncodeStream([&] { len = t.Encode(c.v); }), c.out);
    EXPECT_EQ(len, c.len);

    FreshTables d;
    FILE* f = OpenForDecoding(c.out);
    CoderStart(Tc());
    CoderLoad(Tc());
    int dlen = -1;
    EXPECT_EQ(d.Decode(&dlen), c.v);
    EXPECT_EQ(dlen, c.len);
    EXPECT_EQ(std::getc(f), EOF);  // every byte consumed, none read ahead
    std::fclose(f);
  }
}

TEST(IntCoder, UpdateFreqHalvesRoundingUp) {
  LenFreq t;
  InitLenFreq(&t, 1);
  // Slot 3 takes nearly all the count; the others stay at 1.
  t.count[3] = 4086;
  t.count[0] = 4094;
  UpdateFreq(t, 3, 5);  // inc = (4094 >> 5) + 5 = 132: total 4226, halved
  EXPECT_EQ(t.count[3], (4086 + 132 + 1) / 2);
  for (int s : {1, 2, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(t.count[s], 1) << "slot " << s;
  EXPECT_EQ(t.count[0], t.count[3] + 8);

  InitLenFreq(&t, 1);
  UpdateFreq(t, 9, 10);  // inc = (9 >> 10) + 5 = 5: no halving
  EXPECT_EQ(t.count[9], 6);
  EXPECT_EQ(t.count[0], 14);
}

TEST(IntCoder, ValuesOfEveryLengthRoundTrip) {
  // Many values through one stream, with the tables shared by several
  // contexts the way the model shares them, so adaptation is exercised.
  Rng rng(11);
  std::vector<int32_t> values = {0, 1, 2, 3, 127, 128, 255, 256, 1 << 30, INT32_MAX, INT32_MAX - 1};
  for (int k = 0; k < 20000; ++k) {
    int len = static_cast<int>(rng.Below(32));
    uint32_t v = len == 0 ? 0 : (1u << (len - 1)) | (rng.Next() & ((1u << (len - 1)) - 1));
    values.push_back(static_cast<int32_t>(v & 0x7FFFFFFF));
  }
  FreshTables enc;
  Bytes bytes = EncodeStream([&] {
    for (int32_t v : values) enc.Encode(v);
  });
  FreshTables dec;
  FILE* f = OpenForDecoding(bytes);
  CoderStart(Tc());
  CoderLoad(Tc());
  for (size_t k = 0; k < values.size(); ++k) {
    int len;
    ASSERT_EQ(dec.Decode(&len), values[k]) << "value " << k;
    ASSERT_EQ(len, static_cast<int>(std::bit_width(static_cast<uint32_t>(values[k]))));
  }
  EXPECT_EQ(std::getc(f), EOF);
  std::fclose(f);
}

// The slot a target x = code - low selects, straight from the description:
// v = x / (range / T) taken as a 16-bit value, the escape when v reaches
// T - f(9), otherwise the first slot whose cumulative count plus count
// exceeds v.
int ReferenceSlot(const LenFreq& a, const LenFreq& b, uint32_t range, uint32_t x) {
  uint32_t total = a.count[0] + b.count[0];
  uint16_t v = static_cast<uint16_t>(x / (range / total));
  if (v >= total - (a.count[9] + b.count[9])) return 9;
  uint32_t cum = 0;
  for (int s = 1;; ++s) {
    cum += a.count[s] + b.count[s];
    if (cum > v) return s;
  }
}

TEST(IntCoder, DecodeSlotFindsTheSlotOfEveryTarget) {
  // Adapted, unequal tables; targets inside the table, at every slot
  // boundary, and beyond it (only corrupt streams give those, and the 16-bit
  // truncation then decides).
  LenFreq a, b;
  InitLenFreq(&a, 1);
  InitLenFreq(&b, 1);
  for (int k = 0; k < 300; ++k) {
    UpdateFreq(a, 1 + k % 9, 10);
    UpdateFreq(b, 1 + (k * k) % 9, 5);
  }
  const uint32_t range = 0x7654321;
  const uint32_t total = a.count[0] + b.count[0];
  const uint32_t unit = range / total;
  std::vector<uint32_t> targets = {0, 1, unit - 1, total * unit - 1, total * unit,
                                   65536 * unit, (65536 + 5) * unit, 0xFFFFFFFF};
  for (uint32_t cum = 0, s = 1; s <= 9; cum += a.count[s] + b.count[s], ++s) {
    targets.push_back(cum * unit);
    if (cum > 0) targets.push_back(cum * unit - 1);
  }
  Rng rng(17);
  for (int k = 0; k < 200; ++k) targets.push_back(rng.Next());

  Bytes plenty(64, 0x5A);  // bytes for any shifting the step does
  for (uint32_t x : targets) {
    SCOPED_TRACE("target " + std::to_string(x));
    FreshTables t;
    t.a = a;
    t.b = b;
    FILE* f = OpenForDecoding(plenty);
    Rc().low = 0x01000000;
    Rc().range = range;
    Rc().code = Rc().low + x;
    EXPECT_EQ(DecodeSlot(Rc(), t.ic, t.Tables()), ReferenceSlot(a, b, range, x));
    std::fclose(f);
  }
}

// Codes the escape slot and then `continues` continue decisions and a stop,
// adapting like the encoder: a bit length of 8 + continues. For lengths up
// to 31, zero mantissa bits follow, so the result is the value 2^(len-1).
void EncodeEscapeRun(FreshTables& t, int continues) {
  IntCoder& ic = t.ic;
  Interval iv = LoadInterval(Rc());
  EncodeSlot(ic, t.Tables(), iv, kSlotEscape);
  StoreInterval(iv);
  for (int k = 0; k <= continues; ++k) {
    int bit = k < continues;
    uint16_t& a = t.escA[k];
    uint16_t& b = t.escB[k];
    EncodeBit(Rc(), (a + b) >> 1, bit);
    if (bit) {
      a = static_cast<uint16_t>(a - (a >> ic.escRateA));
      b = static_cast<uint16_t>(b - (b >> ic.escRateB));
    } else {
      a = static_cast<uint16_t>(a + ((4096 - a) >> ic.escRateA));
      b = static_cast<uint16_t>(b + ((4096 - b) >> ic.escRateB));
    }
  }
  int len = 8 + continues;
  if (len > kMaxBits) return;
  for (int k = 0; k < len - 1; ++k) {
    uint16_t& p = ic.bitProb[len][k];
    EncodeBit(Rc(), p, 0);
    p = static_cast<uint16_t>(p + ((4096 - p) >> 8));
  }
}

TEST(IntCoderErrors, EscapeBeyondThirtyOneBitsIsDamaged) {
  // 23 continues is the longest valid escape (bit length 31)...
  FreshTables e23;
  Bytes ok = EncodeStream([&] { EncodeEscapeRun(e23, 23); });
  FreshTables d23;
  OpenForDecoding(ok);
  CoderStart(Tc());
  CoderLoad(Tc());
  int len;
  int32_t v = d23.Decode(&len);
  EXPECT_EQ(len, 31);
  EXPECT_EQ(v, 1 << 30);

  // ...a 24th continue is damage, not a 32-bit length.
  // More decisions follow, so a decoder without the guard would not stop at
  // the end of the stream.
  FreshTables e24;
  Bytes bad = EncodeStream([&] {
    EncodeEscapeRun(e24, 24);
    for (int k = 0; k < 4000; ++k) EncodeBit(Rc(), 2048, k & 1);
  });
  FreshTables d;
  FILE* f = OpenForDecoding(bad);
  EXPECT_EQ(testsupport::StatusOf([&] {
              CoderStart(Tc());
              CoderLoad(Tc());
              int l;
              d.Decode(&l);
            }),
            kExitDamaged);
  std::fclose(f);
}

}  // namespace
