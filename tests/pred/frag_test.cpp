// The fragmentator's cuts on buffers built to show them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    pipe_.bs = bs;
    pipe_.cbin = mem_.data() + 420;
    pipe_.lotab = lotab_.data();
    pipe_.lomax = static_cast<int32_t>(lotab_.size());
  }
  uint8_t* area() { return pipe_.cbin; }

  // Runs the fragmentator and returns the fragments as (offset, length).
  std::vector<std::pair<int32_t, int32_t>> Cut(int32_t n, bool final, int32_t* result = nullptr) {
    std::vector<std::pair<int32_t, int32_t>> seen;
    const int32_t r = pred::Dezintegrate(
        pipe_, n, [&](uint8_t* p, int32_t k) { seen.emplace_back(static_cast<int32_t>(p - pipe_.cbin), k); }, final);
    if (result) *result = r;
    return seen;
  }

  pred::PipelineState pipe_;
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
  // Positions 16384 .. 49151 are rated: a change of content at the first
  // and at the last of them is cut there, and no chunk outside 4 .. 11
  // holds a rating.
  for (const int32_t change : {16384, 49151}) {
    FillText(area(), change);
    std::memset(area() + change, 0, static_cast<size_t>(65536 - change));
    EXPECT_EQ(Cut(65536, true), (std::vector<std::pair<int32_t, int32_t>>{{0, change}, {change, 65536 - change}})) << change;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(lotab_[k].peak, 0) << k;
    EXPECT_EQ(lotab_[12].peak, 0);
  }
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

// The fragmentator's rating as one plain pass: every chunk's peak window
// difference and the first position reaching it, and how many positions of
// the chunk reach it.
struct Rating {
  std::vector<Chunk> chunks;
  std::vector<int32_t> reached;
};
Rating RateSlowly(const uint8_t* b, int32_t n) {
  constexpr int32_t w = 16384;
  Rating r;
  r.chunks.assign(static_cast<size_t>((n - w - 1) >> 12) + 1, Chunk{});
  r.reached.assign(r.chunks.size(), 0);
  int32_t h[256] = {};
  for (int32_t i = 0; i < w; ++i) --h[b[i]];
  for (int32_t i = w; i < 2 * w; ++i) ++h[b[i]];
  int32_t d = 0;
  for (int32_t v : h) d += std::abs(v);
  auto move = [&](uint8_t c, int32_t delta) {
    d -= std::abs(h[c]);
    h[c] += delta;
    d += std::abs(h[c]);
  };
  for (int32_t i = w; i < n - w; ++i) {
    Chunk& k = r.chunks[static_cast<size_t>(i >> 12)];
    if (d > k.peak) {
      k.peak = d;
      k.at = i;
      r.reached[static_cast<size_t>(i >> 12)] = 0;
    }
    if (d == k.peak && d > 0) ++r.reached[static_cast<size_t>(i >> 12)];
    move(b[i], -2);
    move(b[i + w], 1);
    move(b[i - w], 1);
  }
  return r;
}

// The fast rating rules out chunks whose ends show they cannot reach the
// threshold and rates the rest several at once: every chunk that reaches
// it must be rated as by one plain pass (its peak and the first position
// at it), every other one must stay below it, and the cuts must be those of
// the plain pass, whatever the buffer's length (around the chunk
// boundaries) and content (changes right at a chunk boundary, equal peaks
// inside a chunk, differences that hover about the threshold, no change at
// all).
TEST_F(FragTest, ChunksAreRatedAsByOnePlainPass) {
  Use(1 << 21);
  enum Kind { kRandomRuns, kUniform, kChangeAt, kTwoLetters, kTwoMixes };
  struct Case {
    int32_t n;
    Kind kind;
    int32_t change;  // kChangeAt: text before, zeros from here on
  };
  const Case cases[] = {
      {65536, kRandomRuns, 0},        // the shortest searched buffer
      {65537, kRandomRuns, 0},
      {69631, kRandomRuns, 0},        // the last chunk just full ...
      {69632, kRandomRuns, 0},        // ... and one position longer
      {69633, kRandomRuns, 0},
      {(40 << 12) + 16384, kRandomRuns, 0},  // the rated positions end on a chunk boundary
      {(40 << 12) + 16385, kRandomRuns, 0},
      {1 << 20, kRandomRuns, 0},
      {(1 << 21) - 1, kRandomRuns, 0},
      {300001, kUniform, 0},
      {1 << 20, kChangeAt, 16 << 12},  // a chunk boundary
      // A change on a chunk boundary, one byte before it, and near the end,
      // where chunks are rated from counts carried over many chunks.
      {1 << 20, kChangeAt, (4 + 82) << 12},
      {1 << 20, kChangeAt, ((4 + 82) << 12) - 1},
      {1 << 20, kChangeAt, (4 + 2 * 82) << 12},
      {1 << 20, kChangeAt, (4 + 3 * 82) << 12},
      {(1 << 20) - 5, kChangeAt, (1 << 20) - 16390},  // in the last rated chunk
      {500000, kTwoLetters, 0},
      {1 << 20, kTwoMixes, 0},
      {(1 << 20) - 4097, kTwoMixes, 0},
  };
  std::mt19937 rng(29);
  bool tied = false;
  for (const Case& c : cases) {
    uint8_t* b = area();
    switch (c.kind) {
      case kRandomRuns:  // stretches of random text-like bytes and of one byte
        for (int32_t i = 0; i < c.n;) {
          const int32_t len = std::min<int32_t>(c.n - i, 1000 + static_cast<int32_t>(rng() % 30000));
          if (rng() % 3 == 0) {
            std::memset(b + i, static_cast<int>(rng() % 4), static_cast<size_t>(len));
          } else {
            const uint32_t span = 4 + rng() % 60;
            for (int32_t j = i; j < i + len; ++j) b[j] = static_cast<uint8_t>('0' + rng() % span);
          }
          i += len;
        }
        break;
      case kUniform:
        std::memset(b, 'u', static_cast<size_t>(c.n));
        break;
      case kChangeAt:
        FillText(b, c.change);
        std::memset(b + c.change, 0, static_cast<size_t>(c.n - c.change));
        break;
      case kTwoLetters:  // every window holds about as many of each: small, often equal differences
        for (int32_t i = 0; i < c.n; ++i) b[i] = static_cast<uint8_t>('a' + (rng() & 1));
        break;
      case kTwoMixes:  // stretches of two letters mixed 1:7, 7:1 or 1:1: differences near the threshold, equal peaks
        for (int32_t i = 0; i < c.n;) {
          const int32_t len = std::min<int32_t>(c.n - i, 20000 + static_cast<int32_t>(rng() % 60000));
          const uint32_t mix = rng() % 3;
          for (int32_t j = i; j < i + len; ++j) {
            const uint32_t r = rng() & 7;
            b[j] = static_cast<uint8_t>(mix == 2 ? 'a' + (r & 1) : 'a' + ((r == 0) != (mix == 1)));
          }
          i += len;
        }
        break;
    }
    const Rating want = RateSlowly(b, c.n);
    for (size_t k = 0; k < want.chunks.size(); ++k) tied |= want.chunks[k].peak >= 20480 && want.reached[k] > 1;
    // Cuts from the plain rating, chosen as the fragmentator chooses them.
    std::vector<Chunk> pick = want.chunks;
    for (;;) {
      int32_t best = -1;
      for (int32_t k = 0; k < static_cast<int32_t>(pick.size()); ++k) {
        if (pick[static_cast<size_t>(k)].mark == 0 && (best < 0 || pick[static_cast<size_t>(k)].peak > pick[static_cast<size_t>(best)].peak)) best = k;
      }
      if (best < 0 || pick[static_cast<size_t>(best)].peak < 20480) break;
      for (int32_t k = std::max(0, best - 3); k <= std::min<int32_t>(best + 3, static_cast<int32_t>(pick.size()) - 1); ++k) pick[static_cast<size_t>(k)].mark = 1;
      pick[static_cast<size_t>(best)].mark = 2;
    }
    std::vector<std::pair<int32_t, int32_t>> cuts;
    int32_t start = 0;
    for (const Chunk& k : pick) {
      if (k.mark != 2) continue;
      cuts.emplace_back(start, k.at - start);
      start = k.at;
    }
    cuts.emplace_back(start, c.n - start);

    EXPECT_EQ(Cut(c.n, true), cuts) << c.n << " kind " << c.kind;
    for (size_t k = 0; k < want.chunks.size(); ++k) {
      if (want.chunks[k].peak < 20480) {
        EXPECT_LT(lotab_[k].peak, 20480) << c.n << " kind " << c.kind << " chunk " << k;
        continue;
      }
      EXPECT_EQ(lotab_[k].peak, want.chunks[k].peak) << c.n << " kind " << c.kind << " chunk " << k;
      EXPECT_EQ(lotab_[k].at, want.chunks[k].at) << c.n << " kind " << c.kind << " chunk " << k;
    }
    for (size_t k = want.chunks.size(); k < lotab_.size(); ++k) ASSERT_EQ(lotab_[k].peak, 0) << c.n << " chunk " << k;
  }
  EXPECT_TRUE(tied) << "no chunk that can be cut reached its peak twice: the cases miss equal peaks";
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
