// The deep comparison and the periodic solver against plain comparisons of
// contexts. The context of position v is s[v], s[v-1], ..., s[0]; one that
// ends while equal to another is the smaller.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "driver/driver.h"
#include "help/help_internal.h"
#include "rng.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::Rng;

Bytes RandomBytes(size_t n, Rng& g, uint32_t alphabet = 256) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(g.Below(alphabet));
  return b;
}

// A block with its zero area, set up as the kernel's current block.
struct Kernel {
  Bytes mem;
  std::vector<int32_t> sa;
  int32_t run_block;  // the run's block size begin_block is given
  const uint8_t* s() const { return mem.data() + kZeroArea; }
  int32_t n() const { return static_cast<int32_t>(mem.size()) - kZeroArea - 1; }

  explicit Kernel(const Bytes& block, int32_t block_size = 1 << 22) : mem(kZeroArea + block.size() + 1, 0) {
    std::copy(block.begin(), block.end(), mem.begin() + kZeroArea);
    sa.resize(block.size() + 1);
    run_block = block_size;
    EXPECT_TRUE(alloc_groups(block_size >> 10));
    begin_block(s(), n(), sa.data(), block_size);
  }
  // Length of the common start of the contexts of u and v.
  int32_t Common(int32_t u, int32_t v) const {
    int32_t i = 0;
    while (u - i >= 0 && v - i >= 0 && s()[u - i] == s()[v - i]) ++i;
    return i;
  }
  // The plain context order: true when the context of u is the greater.
  bool Greater(int32_t u, int32_t v) const {
    const int32_t i = Common(u, v);
    if (u - i < 0) return false;
    if (v - i < 0) return true;
    return s()[u - i] > s()[v - i];
  }
};

// Checks the repeat table's invariants.
void ExpectTableSound(const HelpState& h) {
  ASSERT_LE(h.nrep, kMaxReps);
  for (int32_t e = 2; e <= h.nrep; ++e) EXPECT_LE(h.rep[e - 1].gap, h.rep[e].gap) << e;
}

// A segment copied many times with spacers of different lengths: pairs of
// copies agree over long stretches at many different distances, so the
// repeat table learns, chains its entries and fills up.
// starts receives where each copy begins.
// With even set, the copies follow each other without spacers.
Bytes CopiesAtManyDistances(size_t segment, size_t copies, uint64_t seed, std::vector<int32_t>& starts,
                            bool even = false) {
  Rng g(seed);
  Bytes seg = RandomBytes(segment, g, 4);
  Bytes b = RandomBytes(500, g);
  for (size_t c = 0; c < copies; ++c) {
    starts.push_back(static_cast<int32_t>(b.size()));
    b.insert(b.end(), seg.begin(), seg.end());
    Bytes spacer = RandomBytes(even ? 0 : 1 + g.Below(40), g);
    b.insert(b.end(), spacer.begin(), spacer.end());
  }
  return b;
}

TEST(Isab, AgreesWithThePlainComparisonWhileLearning) {
  struct Block {
    const char* name;
    Bytes data;
    int pairs;
    std::vector<int32_t> starts;  // copy starts: partners share an offset
    int32_t segment;
    int32_t block_size = 1 << 22;
  };
  Rng g(1);
  std::vector<Block> blocks;
  for (auto [name, segment, copies, pairs, even] :
       {std::make_tuple("copies", 3000, 60, 20000, false), std::make_tuple("long copies", 17000, 110, 20000, false),
        std::make_tuple("evenly spaced copies", 2000, 200, 20000, true)}) {
    Block b{name, {}, pairs, {}, segment};
    b.data = CopiesAtManyDistances(segment, copies, 2 + segment, b.starts, even);
    blocks.push_back(b);
  }
  {
    // Many long copies: the table fills early, and most pairs come after
    // it, compared alone through the stretch memory.
    Block b{"long copies in a long block", {}, 20000, {}, 17000, 8 << 20};
    b.data = CopiesAtManyDistances(17000, 260, 5, b.starts);
    EXPECT_GT(b.data.size(), size_t{4} << 20);
    blocks.push_back(b);
  }
  {
    Bytes per;
    for (int k = 0; k < 4000; ++k) per.push_back(static_cast<uint8_t>("abcab"[k % 5]));
    Bytes zeros(600, 0);
    Bytes b = zeros;
    for (int k = 0; k < 5; ++k) {
      b.insert(b.end(), per.begin(), per.end());
      b.insert(b.end(), zeros.begin(), zeros.end());
    }
    blocks.push_back({"periodic with zero runs", b, 20000, {}, 0});
  }
  for (const Block& blk : blocks) {
    SCOPED_TRACE(blk.name);
    Kernel k(blk.data, blk.block_size);
    const int32_t n = k.n();
    int32_t checked = 0;
    for (int t = 0; t < blk.pairs * 20 && checked < blk.pairs; ++t) {
      int32_t u = static_cast<int32_t>(g.Below(n));
      int32_t v = static_cast<int32_t>(g.Below(n));
      if (!blk.starts.empty()) {
        // The same offset in two copies, mostly late in the segment.
        const uint32_t ncopies = static_cast<uint32_t>(blk.starts.size());
        const int32_t off = blk.segment - 1 - static_cast<int32_t>(g.Below(t % 2 ? 200 : blk.segment));
        u = blk.starts[g.Below(ncopies)] + off;
        v = blk.starts[g.Below(ncopies)] + off;
      }
      if (u == v) continue;
      const int32_t common = k.Common(u, v);
      if (common < 2) continue;
      // A depth at which the bytes above the compared words are known equal.
      const int32_t depth = 5 + 4 * static_cast<int32_t>(g.Below(static_cast<uint32_t>((common - 2) / 4 + 1)));
      ASSERT_LE(depth - 3, common);
      if (-depth + std::min(u, v) < -kZeroArea + 4) continue;
      const int32_t want = k.Greater(u, v) ? 1 : 0;
      ASSERT_EQ(isab(-depth + u, -depth + v), want) << "u " << u << " v " << v << " depth " << depth;
      ++checked;
    }
    EXPECT_GT(checked, blk.pairs / 2);
    ExpectTableSound(g_help);
    if (blk.block_size > (1 << 22)) {
      EXPECT_EQ(g_help.nrep, kMaxReps) << "the table should fill early and most pairs come after";
    }
  }
  EXPECT_EQ(g_stats.LimSt, kMaxReps) << "the long copies should fill the table";
}

// The word comparison that remembers what it found at each distance gives
// the plain word comparison's count, query after query, as the deep
// comparison asks them: pairs of copies at the same offset, then at offsets
// a few bytes above and below (inside, above and below what was found
// before), from either side, with bounds that stop short of the first
// difference, and down to the block's start. Each copy has a few changed
// bytes, so two copies agree over stretches of every length. The second
// block has other bytes at the same distances: nothing found in the first
// may carry over.
TEST(EqualKnown, CountsAsTheWordComparisonAtRecurringDistances) {
  Rng g(31);
  for (int round = 0; round < 2; ++round) {
    std::vector<int32_t> starts;
    const int32_t segment = 3000;
    Bytes data = CopiesAtManyDistances(segment, 40, 90, starts);
    for (int32_t c = 0; c < 40; ++c) {
      for (int changes = 0; changes < 6; ++changes) {
        data[static_cast<size_t>(starts[c] + static_cast<int32_t>(g.Below(segment)))] ^= static_cast<uint8_t>(1 + round);
      }
    }
    Kernel k(data);
    int32_t asked = 0;
    for (int pair = 0; pair < 400; ++pair) {
      const int32_t i = static_cast<int32_t>(g.Below(40)), j = static_cast<int32_t>(g.Below(40));
      if (i == j) continue;
      int32_t off = static_cast<int32_t>(g.Below(segment));
      for (int step = 0; step < 12; ++step) {
        off = std::clamp(off + static_cast<int32_t>(g.Below(81)) - 40, 0, segment - 1);
        // Word addresses as isab gets them: a and b, one of them higher.
        const int32_t a = starts[i] + off - 5, b = starts[j] + off - 5;
        const int32_t lo = std::min(a, b);
        const int32_t to_end = (lo + 7) / 4;
        for (int32_t max : {to_end, std::min(to_end, 64), static_cast<int32_t>(g.Below(static_cast<uint32_t>(to_end) + 1)),
                            std::min(to_end, static_cast<int32_t>(g.Below(300)))}) {
          const int32_t want = equal_words(k.s(), a, b - a, max);
          ASSERT_EQ(equal_known(k.s(), a, b - a, max), want)
              << "round " << round << " a " << a << " b " << b << " max " << max;
          // The look-up alone, for short bounds too.
          if (max >= 1) {
            ASSERT_EQ(equal_noted(k.s(), a, b - a, max), want) << "noted, a " << a << " b " << b << " max " << max;
          }
          ++asked;
        }
      }
    }
    EXPECT_GT(asked, 15000);
  }
}

// Positions with the same phase in a periodic block, possibly with a few
// others, sorted by the solver at a depth where they all agree.
struct SolverCase {
  Kernel k;
  std::vector<int32_t> positions;
  int32_t depth;
};

TEST(Magnito, SortsPeriodicRangesAndDeclinesOthers) {
  const int32_t kPeriod = 7;
  Rng g(5);
  Bytes pat = RandomBytes(kPeriod, g);
  Bytes block;
  // Periodic stretches broken by single random bytes.
  for (int part = 0; part < 6; ++part) {
    for (int i = 0; i < 300 + 37 * part; ++i) block.push_back(pat[i % kPeriod]);
    block.push_back(static_cast<uint8_t>(g.Below(256)));
  }
  Kernel k(block);
  const int32_t depth = 29;  // (29 >> 3) & 3 = 3, any depth will do here
  // All positions whose contexts agree with the last one's for depth - 3 bytes.
  const int32_t last = k.n() - 2;
  std::vector<int32_t> range;
  for (int32_t v = 0; v < k.n(); ++v)
    if (k.Common(v, last) >= depth - 3) range.push_back(v);
  ASSERT_GT(range.size(), 20u);

  auto run = [&](std::vector<int32_t> entries, int32_t boff) {
    std::reverse(entries.begin(), entries.end());
    std::copy(entries.begin(), entries.end(), k.sa.begin());
    const int32_t got = magnito(0, static_cast<int32_t>(entries.size()), boff);
    entries.assign(k.sa.begin(), k.sa.begin() + static_cast<int32_t>(entries.size()));
    return std::make_pair(got, entries);
  };
  auto sorted = [&](std::vector<int32_t> e) {
    std::sort(e.begin(), e.end(), [&](int32_t a, int32_t b) { return k.Greater(b, a); });
    return e;
  };

  g_stats = SortStats{};
  auto [res, out] = run(range, -depth);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(out, sorted(range));
  EXPECT_EQ(g_stats.Magnito, 1);
  EXPECT_EQ(g_stats.LimGr, 7) << "six runs of at least three members";

  // The known context is shorter than the period plus one.
  EXPECT_EQ(run(range, -(kPeriod + 3)).first, -1);
  // More breaks in the spacing than a quarter of the entries.
  std::vector<int32_t> sparse;
  for (size_t i = 0; i < range.size(); ++i)
    if (i % 3 != 0) sparse.push_back(range[i]);  // spacing period, twice the period, ...
  EXPECT_EQ(run(sparse, -depth).first, -1);
  EXPECT_EQ(g_stats.Magnito, 1);
}

TEST(Magnito, GivesUpAtTheGroupLimit) {
  // A block size of 1024 .. 2047 leaves room for one group.
  const int32_t kPeriod = 5;
  Bytes block;
  for (int i = 0; i < 600; ++i) block.push_back(static_cast<uint8_t>("qwert"[i % kPeriod]));
  Bytes two_runs = block;
  two_runs.push_back('z');
  two_runs.insert(two_runs.end(), block.begin(), block.end());
  for (const auto& [data, want] : {std::make_pair(block, 0), std::make_pair(two_runs, -2)}) {
    Kernel k(data, 1500);
    const int32_t depth = 25;
    std::vector<int32_t> range;
    for (int32_t v = 0; v < k.n(); ++v)
      if (k.Common(v, k.n() - 1) >= depth - 3) range.push_back(v);
    std::copy(range.begin(), range.end(), k.sa.begin());
    g_stats = SortStats{};
    EXPECT_EQ(magnito(0, static_cast<int32_t>(range.size()), -depth), want);
    EXPECT_EQ(g_stats.LimGr, want == 0 ? 2 : 1);
  }
}

// sort_range's partition loop: the reference for the lookahead's steps.
void PlainPartition(int32_t* sa, int32_t first, int32_t last, const uint8_t* base, uint32_t pivot, int32_t& lt,
                    int32_t& gt) {
  lt = first;
  gt = last;
  int32_t i = first;
  while (i < gt) {
    const int32_t x = sa[i];
    const uint32_t w = LoadLE32(base + x);
    if (w < pivot) {
      sa[i] = sa[lt];
      sa[lt] = x;
      ++lt;
      ++i;
    } else if (w > pivot) {
      --gt;
      sa[i] = sa[gt];
      sa[gt] = x;
    } else {
      ++i;
    }
  }
}

// The lookahead's steps leave every slot of the range as the partition loop
// does, step after step: the next pivots are taken from the arrangement.
// Entries of one phase of a periodic block, some of them made to differ by
// changed bytes (smaller and greater ones, at every depth), in several
// orders: those that differ gathered at both ends make the partition take
// runs of greater entries from the back, and entries near the block's start
// meet the zero area.
TEST(SortRange, LookaheadStepsMoveEntriesAsThePartitionDoes) {
  enum Order { kAscending, kDescending, kShuffled, kDifferingAtEnds };
  struct Case {
    const char* name;
    int changes;
    Order order;
  } const kCases[] = {
      {"pure, ascending", 0, kAscending},           {"few changes, ascending", 6, kAscending},
      {"few changes, descending", 6, kDescending},  {"many changes, shuffled", 20, kShuffled},
      {"many changes, at the ends", 20, kDifferingAtEnds},
  };
  const int32_t kPeriod = 5, kSteps = 49, kBoff = -5;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rng g(40 + c.changes + c.order);
    Bytes pat = RandomBytes(kPeriod, g, 4);
    Bytes block(30000);
    for (size_t j = 0; j < block.size(); ++j) block[j] = pat[j % kPeriod];
    for (int m = 0; m < c.changes; ++m) block[g.Below(30000)] = static_cast<uint8_t>(g.Below(256));
    Kernel k(block);
    std::vector<int32_t> range;
    for (int32_t v = 4; v < k.n(); v += kPeriod) range.push_back(v);
    const int32_t ref = range[range.size() / 2];
    if (c.order == kDescending) std::reverse(range.begin(), range.end());
    if (c.order == kShuffled) {
      for (size_t j = range.size() - 1; j > 0; --j) std::swap(range[j], range[g.Below(static_cast<uint32_t>(j + 1))]);
    }
    if (c.order == kDifferingAtEnds) {
      std::stable_partition(range.begin(), range.end(), [&](int32_t v) { return k.Common(v, ref) < 150; });
      std::rotate(range.begin(), range.begin() + 60, range.end());
    }
    const int32_t count = static_cast<int32_t>(range.size());
    std::copy(range.begin(), range.end(), k.sa.begin());
    std::vector<int32_t> plain = range;
    ASSERT_TRUE(wide_scan(0, count, kBoff, ref, kSteps, kWideMax));
    int32_t first = 0, last = count;
    for (int32_t step = 0; step < kSteps && last - first >= 2; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const uint8_t* base = k.s() + kBoff - 4 * step;
      int32_t lt0, gt0, lt1, gt1;
      PlainPartition(plain.data(), first, last, base, LoadLE32(base + ref), lt0, gt0);
      wide_step(first, last, step, lt1, gt1);
      ASSERT_EQ(lt1, lt0);
      ASSERT_EQ(gt1, gt0);
      ASSERT_TRUE(std::equal(plain.begin(), plain.end(), k.sa.begin()));
      first = lt0;
      last = gt0;
    }
    // Only entries that differ are followed: too many of them fail the scan.
    if (c.changes >= 20) {
      EXPECT_FALSE(wide_scan(0, count, kBoff, ref, kSteps, 8));
    }
  }
}

// The partition loop driven by classes (0 smaller, 1 equal, 2 greater) of
// entries 0 .. n-1 standing in that order: the reference for place_by_class.
int32_t ClassLoop(const std::vector<uint8_t>& cls, std::vector<int32_t>& part) {
  const int32_t n = static_cast<int32_t>(cls.size());
  part.resize(cls.size());
  for (int32_t j = 0; j < n; ++j) part[j] = j;
  int32_t lt = 0, i = 0, gt = n;
  while (i < gt) {
    const int32_t x = part[i];
    if (cls[x] == 0) {
      part[i] = part[lt];
      part[lt] = x;
      ++lt;
      ++i;
    } else if (cls[x] == 2) {
      --gt;
      part[i] = part[gt];
      part[gt] = x;
    } else {
      ++i;
    }
  }
  EXPECT_EQ(gt, n - std::count(cls.begin(), cls.end(), 2));
  return lt;
}

// place_by_class leaves every slot as the loop does, for class patterns that
// take each way through it: random mixtures, runs of greater entries at the
// back (taken in one go by the loop's repeated swaps), a greater part that
// reaches down to the last front slot, only one or two classes present, and
// sizes from one entry to more than the classified partition takes.
TEST(SortRange, PlacingByClassesMovesEntriesAsTheLoopDoes) {
  struct Pattern {
    const char* name;
    uint8_t (*at)(int32_t j, int32_t n, Rng& g);
  } const kPatterns[] = {
      {"random", [](int32_t, int32_t, Rng& g) { return static_cast<uint8_t>(g.Below(3)); }},
      {"mostly greater", [](int32_t, int32_t, Rng& g) { return static_cast<uint8_t>(g.Below(8) == 0 ? g.Below(2) : 2); }},
      {"mostly equal", [](int32_t, int32_t, Rng& g) { return static_cast<uint8_t>(g.Below(8) == 0 ? g.Below(3) : 1); }},
      {"smaller and greater", [](int32_t, int32_t, Rng& g) { return static_cast<uint8_t>(2 * g.Below(2)); }},
      {"equal and greater", [](int32_t, int32_t, Rng& g) { return static_cast<uint8_t>(1 + g.Below(2)); }},
      {"smaller and equal", [](int32_t, int32_t, Rng& g) { return static_cast<uint8_t>(g.Below(2)); }},
      {"all equal", [](int32_t, int32_t, Rng&) { return uint8_t{1}; }},
      {"all smaller", [](int32_t, int32_t, Rng&) { return uint8_t{0}; }},
      {"all greater", [](int32_t, int32_t, Rng&) { return uint8_t{2}; }},
      {"alternating", [](int32_t j, int32_t, Rng&) { return static_cast<uint8_t>(2 * (j & 1)); }},
      {"alternating from greater", [](int32_t j, int32_t, Rng&) { return static_cast<uint8_t>(2 - 2 * (j & 1)); }},
      {"greater front, random back",
       [](int32_t j, int32_t n, Rng& g) { return static_cast<uint8_t>(j < n / 2 ? 2 : g.Below(3)); }},
      {"random front, greater back",
       [](int32_t j, int32_t n, Rng& g) { return static_cast<uint8_t>(j >= n / 3 ? 2 : g.Below(3)); }},
      {"runs",
       [](int32_t j, int32_t, Rng& g) {
         return static_cast<uint8_t>((j / 37 + g.Below(16) / 15) % 3);
       }},
      {"one smaller at the end", [](int32_t j, int32_t n, Rng&) { return static_cast<uint8_t>(j == n - 1 ? 0 : 2); }},
      {"one equal at the front", [](int32_t j, int32_t, Rng&) { return static_cast<uint8_t>(j == 0 ? 1 : 2); }},
  };
  const int32_t kSizes[] = {1, 2, 3, 5, 16, 17, 64, 255, 1000, 4099, kClassMax, 100000};
  std::vector<int32_t> back, want, got, buf;
  std::vector<uint8_t> cls;
  uint64_t seed = 70;
  for (const Pattern& pat : kPatterns) {
    for (const int32_t n : kSizes) {
      SCOPED_TRACE(std::string(pat.name) + ", " + std::to_string(n) + " entries, seed " + std::to_string(seed));
      Rng g(seed++);
      cls.resize(n);
      for (int32_t j = 0; j < n; ++j) cls[j] = pat.at(j, n, g);
      const int32_t lt = ClassLoop(cls, want);
      const int32_t nl = static_cast<int32_t>(std::count(cls.begin(), cls.end(), 0));
      const int32_t ng = static_cast<int32_t>(std::count(cls.begin(), cls.end(), 2));
      buf.resize(n);
      for (int32_t j = 0; j < n; ++j) buf[j] = j;
      got.assign(n, -1);
      // Slots of an all-equal range stay as they stood: place_by_class
      // writes nothing then.
      if (nl + ng == 0) got = buf;
      back.assign(n + 1, -1);
      ASSERT_EQ(place_by_class(got.data(), buf.data(), cls.data(), n, nl, ng, back.data()), lt);
      ASSERT_EQ(got, want);
    }
  }
}

// classed_partition makes the partition loop's moves on a block: words of
// a small alphabet (many equal) and of every byte value (words on both
// sides of the sign bit, which the four-entry step compares as unsigned),
// ranges of every width it takes (widths around its four-entry steps and
// their prefetch distance, and one wider, which it leaves to the loop
// untouched), pivots taken as sort_range takes them and at the ends and
// the middle of the word range.
TEST(SortRange, ClassifiedPartitionMovesEntriesAsTheLoopDoes) {
  for (const uint32_t alphabet : {4u, 256u}) {
    Rng g(77);
    Bytes block = RandomBytes(300000, g, alphabet);
    Kernel k(block);
    const int32_t kBoff = -5;
    const uint8_t* base = k.s() + kBoff;
    for (const int32_t count : {16, 17, 19, 20, 21, 23, 35, 100, 1000, 40000, kClassMax, kClassMax + 1}) {
      for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(std::to_string(alphabet) + " byte values, " + std::to_string(count) + " entries, round " +
                     std::to_string(round));
        std::vector<int32_t> range(count);
        for (int32_t& v : range) v = 5 + static_cast<int32_t>(g.Below(static_cast<uint32_t>(k.n() - 5)));
        const int32_t first = 7, last = first + count;
        std::copy(range.begin(), range.end(), k.sa.begin() + first);
        std::vector<int32_t> plain(k.sa.begin(), k.sa.begin() + last);
        const int32_t at = median3(range[0], range[count >> 1], range[count - 1], kBoff);
        const uint32_t pivot = round == 2   ? 0
                               : round == 3 ? 0x80000000u
                               : round == 4 ? UINT32_MAX
                                            : LoadLE32(base + at);
        int32_t lt0, gt0, lt1 = -1, gt1 = -1;
        PlainPartition(plain.data(), first, last, base, pivot, lt0, gt0);
        if (count > kClassMax) {
          EXPECT_FALSE(classed_partition(first, last, base, pivot, lt1, gt1));
          EXPECT_TRUE(std::equal(range.begin(), range.end(), k.sa.begin() + first));
          continue;
        }
        ASSERT_TRUE(classed_partition(first, last, base, pivot, lt1, gt1));
        EXPECT_EQ(lt1, lt0);
        EXPECT_EQ(gt1, gt0);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), k.sa.begin()));
      }
    }
  }
}

// The insertion sort of small ranges comparing entry by entry, word by word,
// as smart_ins did before it ordered entries by their first words: the
// reference for the arrangement with its tie marks. Returns the ties.
int32_t ReferenceInsertion(int32_t first, int32_t last, int32_t boff) {
  const uint8_t* const blk = g_help.s;
  int32_t* const sa = g_help.sa;
  int32_t ties = 0;
  for (int32_t x = first + 1; x < last; ++x) {
    const int32_t v = sa[x];
    int32_t s = x - 1;
    for (;;) {
      int32_t a = boff + sa[s];
      int32_t b = boff + v;
      const int32_t words = equal_words(blk, a, b - a, 50);
      const bool spent = words == 50;
      const int32_t step = spent ? words - 1 : words;
      a -= 4 * step;
      b -= 4 * step;
      const bool endedS = getdeep(a) >= 4, endedV = getdeep(b) >= 4;
      if (endedS && endedV) {
        if (a <= b) break;
      } else if (endedS || (!endedV && word_at(blk, a) < word_at(blk, b))) {
        break;
      }
      if (spent && !endedV) {
        sa[s] = ~sa[s];
        ++ties;
        break;
      }
      sa[s + 1] = sa[s];
      --s;
      while (s >= first && sa[s] < 0) {
        sa[s + 1] = sa[s];
        --s;
      }
      if (s < first) break;
    }
    sa[s + 1] = v;
  }
  return ties;
}

// ... and its ties handed to deep_ray: the reference for the statistics.
void ReferenceSmartIns(int32_t first, int32_t last, int32_t boff) {
  int32_t* const sa = g_help.sa;
  if (ReferenceInsertion(first, last, boff) == 0) return;
  ++g_stats.SmartIns;
  int32_t g = first;
  for (int32_t k = first; k < last; ++k) {
    if (sa[k] < 0) {
      sa[k] = ~sa[k];
      continue;
    }
    if (k - g >= 1) deep_ray(g, k + 1, boff - 200);
    g = k + 1;
  }
}

// Small ranges come out of the insertion pass as out of the entry-by-entry
// insertion sort, with the same ties marked in the same order, and out of
// smart_ins with the same statistics, in context order: entries that differ
// within their first words (ordered without comparing them one by one),
// entries that agree there and differ later, that tie over the whole
// budget, and entries whose contexts reach the zero area within those
// words (positions at the block's start).
TEST(SmartIns, OrdersSmallRangesAsTheEntryByEntryInsertion) {
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases;
  {
    Rng g(91);
    cases.push_back({"two letters", RandomBytes(6000, g, 2)});
    const std::string text = testsupport::WordText(6000, 92);
    cases.push_back({"word text", Bytes(text.begin(), text.end())});
    std::vector<int32_t> starts;
    cases.push_back({"copies", CopiesAtManyDistances(400, 12, 93, starts)});
    // Zeros and small bytes at the start: contexts that end there meet
    // equal zero bytes of others in their first words.
    Bytes low(24, 0);
    low[3] = 1;
    low[9] = 1;
    Bytes rest = RandomBytes(3000, g, 3);
    low.insert(low.end(), rest.begin(), rest.end());
    cases.push_back({"zero area", low});
  }
  const int32_t kRanges = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rng g(7);
    Kernel k(c.data);
    int32_t ties = 0, nearStart = 0;
    for (const int32_t boff : {-5, -9, -17}) {
      SCOPED_TRACE("boff " + std::to_string(boff));
      // Positions grouped by the bytes above the first word.
      const int32_t above = -boff - 3;
      std::map<Bytes, std::vector<int32_t>> groups;
      for (int32_t v = above - 1; v < k.n(); ++v) {
        groups[Bytes(k.s() + v - above + 1, k.s() + v + 1)].push_back(v);
      }
      std::vector<const std::vector<int32_t>*> pool;
      for (const auto& [bytes, members] : groups) {
        if (members.size() >= 2) pool.push_back(&members);
      }
      ASSERT_FALSE(pool.empty());
      for (int32_t r = 0; r < kRanges; ++r) {
        std::vector<int32_t> members = *pool[g.Below(static_cast<uint32_t>(pool.size()))];
        for (size_t j = members.size() - 1; j > 0; --j) {
          std::swap(members[j], members[g.Below(static_cast<uint32_t>(j + 1))]);
        }
        // Half the ranges take the positions nearest the block's start.
        if (r % 2 == 0) std::sort(members.begin(), members.end());
        const size_t n = std::min<size_t>(members.size(), 2 + g.Below(14));
        members.resize(n);
        if (r % 2 == 0) {
          for (size_t j = n - 1; j > 0; --j) std::swap(members[j], members[g.Below(static_cast<uint32_t>(j + 1))]);
        }
        if (*std::min_element(members.begin(), members.end()) + boff <= 8) ++nearStart;
        const int32_t count = static_cast<int32_t>(n);
        std::copy(members.begin(), members.end(), k.sa.begin());
        begin_block(k.s(), k.n(), k.sa.data(), k.run_block);
        const int32_t wantTies = ReferenceInsertion(0, count, boff);
        const std::vector<int32_t> marked(k.sa.begin(), k.sa.begin() + count);
        std::copy(members.begin(), members.end(), k.sa.begin());
        ASSERT_EQ(insertion_pass(0, count, boff), wantTies) << "range " << r;
        ASSERT_TRUE(std::equal(marked.begin(), marked.end(), k.sa.begin())) << "range " << r;
        ties += wantTies;
        std::copy(members.begin(), members.end(), k.sa.begin());
        begin_block(k.s(), k.n(), k.sa.data(), k.run_block);
        g_stats = SortStats{};
        ReferenceSmartIns(0, count, boff);
        const std::vector<int32_t> want(k.sa.begin(), k.sa.begin() + count);
        const SortStats wantStats = g_stats;
        std::copy(members.begin(), members.end(), k.sa.begin());
        begin_block(k.s(), k.n(), k.sa.data(), k.run_block);
        g_stats = SortStats{};
        smart_ins(0, count, boff);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), k.sa.begin())) << "range " << r;
        ASSERT_EQ(g_stats.SmartIns, wantStats.SmartIns) << "range " << r;
        ASSERT_EQ(g_stats.DeepRay, wantStats.DeepRay) << "range " << r;
        ASSERT_EQ(g_stats.LimSt, wantStats.LimSt) << "range " << r;
        for (int32_t j = 1; j < count; ++j) ASSERT_FALSE(k.Greater(k.sa[j - 1], k.sa[j])) << "range " << r;
      }
    }
    if (std::string(c.name) == "zero area") {
      EXPECT_GT(nearStart, kRanges / 2) << "ranges should reach the block's start";
    }
    if (std::string(c.name) == "copies") {
      EXPECT_GT(ties, kRanges) << "the copies should tie";
    }
  }
}

// The word comparison counts the equal pairs from the top down exactly,
// whatever the stretch's length: differences in every word around the
// steps of two, eight, sixteen and 64 words, and at and past the bound. A
// second difference further down must not be taken for the first one (a
// step that compares many words at once finds both).
TEST(EqualWords, CountsEqualPairsFromTheTop) {
  Rng g(77);
  const int32_t a = 1400, d = 1500;
  Bytes base = RandomBytes(3000, g);
  std::copy(base.begin() + (a - 4 * 340), base.begin() + (a + 4), base.begin() + (a + d - 4 * 340));
  for (int32_t diff = 0; diff <= 330; ++diff) {
    Bytes buf = base;
    uint8_t& b = buf[static_cast<size_t>(a + d - 4 * diff + diff % 4)];
    b = static_cast<uint8_t>(b ^ (1 + diff % 255));
    if (diff % 3 == 0) {
      const int32_t later = diff + 1 + diff % 13;
      uint8_t& c = buf[static_cast<size_t>(a + d - 4 * later + (diff + 2) % 4)];
      c = static_cast<uint8_t>(c ^ 0x40);
    }
    for (int32_t max : {0, 1, 2, diff, diff + 1, 9, 10, 17, 18, 19, 73, 74, 75, 81, 82, 83, 138, 330}) {
      if (max > 330) continue;
      EXPECT_EQ(equal_words(buf.data(), a, d, max), std::min(diff, max)) << "diff " << diff << " max " << max;
    }
  }
  EXPECT_EQ(equal_words(base.data(), a, d, 330), 330);
}

}  // namespace
