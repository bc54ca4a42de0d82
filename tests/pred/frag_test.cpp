// The fragmentator's cuts on buffers built to show them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "pred/pred.h"
#include "pred/pred_internal.h"

namespace {

// A block area of bs bytes with its chunk table, as the run set-up makes it.
class FragTest : public ::testing::Test {
 protected:
  void SetUp() override { Use(1 << 20); }
  void Use(int32_t bs) {
    mem_.assign(static_cast<size_t>(bs) + 421, 0);
    lotab_.assign(static_cast<size_t>((bs >> 12) + 1), Chunk{});
    pred::g_pipe.bs = bs;
    pred::g_pipe.cbin = mem_.data() + 420;
    pred::g_pipe.lotab = lotab_.data();
    pred::g_pipe.lomax = static_cast<int32_t>(lotab_.size());
  }
  uint8_t* area() { return pred::g_pipe.cbin; }

  // Runs the fragmentator and returns the fragments as (offset, length).
  std::vector<std::pair<int32_t, int32_t>> Cut(int32_t n, bool final, int32_t* result = nullptr) {
    seen.clear();
    const int32_t r = Predator::Dezintegrate(n, Record, final);
    if (result) *result = r;
    return seen;
  }
  static void Record(uint8_t* p, int32_t n) { seen.emplace_back(static_cast<int32_t>(p - pred::g_pipe.cbin), n); }
  static inline std::vector<std::pair<int32_t, int32_t>> seen;

  std::vector<uint8_t> mem_;
  std::vector<Chunk> lotab_;
};

void FillText(uint8_t* p, int32_t n) {
  static const char kWords[] = "the quick brown fox jumps over the lazy dog while zelk packs its trees ";
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)]);
}

TEST_F(FragTest, ShortBuffersAreOneFragmentOnlyWhenFinal) {
  FillText(area(), 65535);
  int32_t r = -1;
  EXPECT_EQ(Cut(65535, true, &r), (std::vector<std::pair<int32_t, int32_t>>{{0, 65535}}));
  EXPECT_TRUE(Cut(65535, false, &r).empty());
  EXPECT_EQ(r, 0);
  // The end block: an empty final buffer is one empty fragment.
  EXPECT_EQ(Cut(0, true), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
}

TEST_F(FragTest, ShortestSearchedBufferExaminesChunksFourToEleven) {
  std::mt19937 rng(7);
  for (int32_t i = 0; i < 65536; ++i) area()[i] = static_cast<uint8_t>(rng());
  Cut(65536, true);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lotab_[k].at, 0) << k;
  for (int k = 4; k < 12; ++k) EXPECT_GE(lotab_[k].at, 4096 * k) << k;
  EXPECT_EQ(lotab_[11].at >> 12, 11);
  EXPECT_EQ(lotab_[12].peak, 0);
}

TEST_F(FragTest, UniformAndRandomBuffersAreNotCut) {
  std::memset(area(), 'x', 300000);
  EXPECT_EQ(Cut(300000, true), (std::vector<std::pair<int32_t, int32_t>>{{0, 300000}}));
  std::mt19937 rng(11);
  for (int32_t i = 0; i < 300000; ++i) area()[i] = static_cast<uint8_t>(rng());
  EXPECT_EQ(Cut(300000, true), (std::vector<std::pair<int32_t, int32_t>>{{0, 300000}}));
}

TEST_F(FragTest, TextThenZerosIsCutWhereTheZerosBegin) {
  FillText(area(), 65536);
  std::memset(area() + 65536, 0, 65536);
  EXPECT_EQ(Cut(131072, true), (std::vector<std::pair<int32_t, int32_t>>{{0, 65536}, {65536, 65536}}));
  int32_t r = -1;
  EXPECT_EQ(Cut(131072, false, &r), (std::vector<std::pair<int32_t, int32_t>>{{0, 65536}}));
  EXPECT_EQ(r, 65536);
}

TEST_F(FragTest, ChangeInTheLastExaminedChunkIsCut) {
  // 90000 bytes: positions 16384 .. 73615 are examined, the last chunk is 17.
  const int32_t n = 90000, change = 73000;
  FillText(area(), change);
  std::memset(area() + change, 0, static_cast<size_t>(n - change));
  const auto f = Cut(n, true);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].second >> 12, 17);
  EXPECT_EQ(f[1].first + f[1].second, n);
}

TEST_F(FragTest, CutsKeepTheirDistances) {
  // Alternating 20000-byte stretches of text and zeros: cuts lie more than
  // 16384 bytes from both ends and more than 12288 bytes apart.
  const int32_t n = 400000;
  for (int32_t i = 0; i < n; i += 20000) {
    if ((i / 20000) & 1) {
      std::memset(area() + i, 0, 20000);
    } else {
      FillText(area() + i, 20000);
    }
  }
  const auto f = Cut(n, true);
  ASSERT_GT(f.size(), 2u);
  int32_t at = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].first, at);
    at += f[i].second;
    if (i + 1 < f.size()) {
      EXPECT_GE(f[i + 1].first, 16384);
      EXPECT_GT(n - f[i + 1].first, 16384);
      if (i > 0) {
        EXPECT_GT(f[i].second, 12288);
      }
    }
  }
  EXPECT_EQ(at, n);
}

TEST(SniffTest, LooksAtTheFirst200Bytes) {
  struct Case {
    size_t size;
    size_t zeroAt;  // position of the only zero byte, or size for none
    bool expected;
  };
  const Case cases[] = {
      {199, 0, false},    // too short, even full of zeros
      {200, 199, true},   // the 200th byte is the first zero
      {300, 200, false},  // the first zero lies beyond the probe
      {300, 300, false},  // no zero at all
  };
  for (const Case& c : cases) {
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    std::vector<uint8_t> bytes(c.size, 'a');
    if (c.size == 199) std::fill(bytes.begin(), bytes.end(), 0);
    if (c.zeroAt < c.size) bytes[c.zeroAt] = 0;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    EXPECT_EQ(Predator::Sniff(f, 0), c.expected) << c.size << " " << c.zeroAt;
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
  }
}

}  // namespace
