// The range coder: exact bytes of single coding steps (including the
// straddle rule's two sides, its tie and the exact-16384 boundary), and
// round trips of mixed events through a real file, with raw bytes after the
// stream.
#include <gtest/gtest.h>

#include <cinttypes>

#include "coder/coder_internal.h"
#include "coder_test_util.h"
#include "run_error.h"

using namespace coder_test;

namespace {

struct StepCase {
  const char* name;
  uint32_t low, range;  // registers before the step (range already divided)
  uint32_t start, size;
  Bytes out;            // bytes the step writes
  uint32_t lowAfter, rangeAfter;
};

TEST(RangeCoder, CodingStepWritesExactBytes) {
  const StepCase cases[] = {
      {"straddle of width 16384 narrows to the upper side", 0x12FFF000, 0x2000, 0, 2,
       {0x13, 0x00}, 0, 0x30000000},
      {"straddle narrows to the lower side", 0x12FFD000, 0x2000, 0, 2, {0x12, 0xFF}, 0xD0000000,
       0x2FFF0000},
      {"tie narrows to the upper side", 0x00FFE000, 0x2000, 0, 2, {0x01, 0x00}, 0, 0x20000000},
      {"exactly 16384 after a shift completes the step", 0x1200FFE0, 0x20, 0, 2, {0x12},
       0x00FFE000, 0x4000},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = std::tmpfile();
    testsupport::BindCoder(1, f);
    Rc().low = c.low;
    Rc().range = c.range;
    CodeRange(Rc(), c.start, c.size);
    FlushCodeBytes(Rc());
    EXPECT_EQ(ReadAll(f), c.out);
    EXPECT_EQ(Rc().low, c.lowAfter);
    EXPECT_EQ(Rc().range, c.rangeAfter);
    std::fclose(f);
  }
}

TEST(RangeCoder, DivisionByATotalIsExact) {
  // Every total a pair of slot tables can have, with the dividends where a
  // quotient changes (multiples of t and the value just below), the widest
  // and narrowest ranges, and random ones.
  Rng rng(5);
  for (uint32_t t = 2; t < kMaxTotal; ++t) {
    const uint32_t top = 0xFFFFFFFFu / t;
    const uint32_t dividends[] = {0xFFFFFFFFu, top * t, top * t - 1, kMinRange, kMinRange - 1,
                                  t, t - 1, rng.Next(), rng.Next() >> (t % 24)};
    for (uint32_t r : dividends) ASSERT_EQ(DivideByTotal(r, t), r / t) << r << " / " << t;
  }
}

TEST(RangeCoder, ShortStreamsFromStart) {
  struct Case {
    const char* name;
    std::function<void()> events;
    Bytes out;
  };
  const Case cases[] = {
      {"nothing coded", [] {}, {0, 0, 0, 0}},
      {"one even decision, outcome 0", [] { EncodeBit(Rc(), 2048, 0); }, {0, 0, 0, 0}},
      {"one even decision, outcome 1", [] { EncodeBit(Rc(), 2048, 1); }, {0x7F, 0xFF, 0xF8, 0x00}},
      {"an unlikely outcome shifts a byte out", [] { EncodeBit(Rc(), 1, 0); }, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeStream(c.events), c.out);
  }
  EncodeStream([] {
    EncodeBit(Rc(), 2048, 1);
    EXPECT_EQ(Rc().range, 0x7FFFF800u);
  });
  EncodeStream([] {
    EncodeBit(Rc(), 1, 0);
    EXPECT_EQ(Rc().range, 0x0FFFFF00u);
  });
}

// One coder event: a binary decision or a frequency-table symbol.
struct Event {
  bool isBit;
  uint32_t p;        // decision: probability of 0; table: total
  uint32_t c, f;     // table: cumulative count and count
  int bit;           // decision: outcome
};

// Random events; extreme probabilities and tiny counts keep the interval
// narrow, so the straddle rule and multi-byte shifts are exercised often.
std::vector<Event> MakeEvents(uint64_t seed, int count) {
  Rng rng(seed);
  std::vector<Event> ev;
  for (int k = 0; k < count; ++k) {
    Event e{};
    if (rng.Below(3) != 0) {
      e.isBit = true;
      uint32_t kind = rng.Below(4);
      e.p = kind == 0 ? 1 : kind == 1 ? 4095 : 1 + rng.Below(4095);
      e.bit = rng.Below(2);
    } else {
      e.isBit = false;
      e.p = 1 + rng.Below(8191);
      e.c = rng.Below(e.p);
      e.f = 1 + rng.Below(rng.Below(2) ? 1 + (e.p - e.c - 1) / 64 : e.p - e.c);
    }
    ev.push_back(e);
  }
  return ev;
}

void EncodeEvents(const std::vector<Event>& ev) {
  for (const Event& e : ev) {
    if (e.isBit) {
      EncodeBit(Rc(), e.p, e.bit);
    } else {
      EncodeFreq(Rc(), e.c, e.f, e.p);
    }
  }
}

// Decodes ev and checks every outcome; stops at the first mismatch.
void DecodeEvents(const std::vector<Event>& ev) {
  for (size_t k = 0; k < ev.size(); ++k) {
    const Event& e = ev[k];
    if (e.isBit) {
      ASSERT_EQ(DecodeBit(Rc(), e.p), e.bit) << "event " << k;
    } else {
      uint32_t v = DecodeFreq(Rc(), e.p);
      ASSERT_TRUE(v >= e.c && v < e.c + e.f) << "event " << k;
      CodeRange(Rc(), e.c, e.f);
    }
  }
}

TEST(RangeCoder, StreamsRoundTripAndEndExactlyAtTheirLastByte) {
  // Two streams back to back with raw bytes after each, as the container
  // writes them.
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Event> first = MakeEvents(seed, 1 + static_cast<int>(seed * 397 % 5000));
    std::vector<Event> second = MakeEvents(seed + 1000, static_cast<int>(seed % 3));
    FILE* f = std::tmpfile();
    testsupport::BindCoder(1, f);
    CoderStart(Tc());
    EncodeEvents(first);
    CoderFlush(Tc());
    std::fputs("RAW", f);
    CoderStart(Tc());
    EncodeEvents(second);
    CoderFlush(Tc());
    std::fputc('!', f);
    long total = std::ftell(f);

    std::fseek(f, 0, SEEK_SET);
    ArchiveStream& in = testsupport::BindCoder(2, f);
    CoderStart(Tc());
    CoderLoad(Tc());
    DecodeEvents(first);
    char raw[4] = {};
    ASSERT_EQ(in.Read(raw, 3), 3u);
    EXPECT_STREQ(raw, "RAW");
    CoderStart(Tc());
    CoderLoad(Tc());
    DecodeEvents(second);
    EXPECT_EQ(in.Get(), '!');
    EXPECT_EQ(in.Taken(), static_cast<uint64_t>(total));
    std::fclose(f);
  }
}

TEST(RangeCoderErrors, StreamEndingEarlyIsDamaged) {
  std::vector<Event> ev = MakeEvents(7, 3000);
  Bytes full = EncodeStream([&] { EncodeEvents(ev); });
  ASSERT_GT(full.size(), 100u);
  for (size_t keep : {size_t{0}, size_t{3}, full.size() / 2, full.size() - 1}) {
    SCOPED_TRACE("kept " + std::to_string(keep) + " bytes");
    Bytes cut(full.begin(), full.begin() + static_cast<long>(keep));
    FILE* f = OpenForDecoding(cut);
    std::string message;
    EXPECT_EQ(testsupport::StatusOf(
                  [&] {
                    CoderStart(Tc());
                    CoderLoad(Tc());
                    DecodeEvents(ev);
                  },
                  &message),
              kExitDamaged);
    EXPECT_EQ(message, "\nDamaged archive!");
    std::fclose(f);
  }
}

TEST(RangeCoderErrors, FailedWriteEndsTheRun) {
  // A full disk, reported on the first byte since the stream is unbuffered.
  FILE* f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  testsupport::BindCoder(1, f);
  std::string message;
  EXPECT_EQ(testsupport::StatusOf(
                [] {
                  CoderStart(Tc());
                  CoderFlush(Tc());
                },
                &message),
            kExitIo);
  EXPECT_EQ(message, "\nWrite error!");
  std::fclose(f);
}

}  // namespace
