// The forward transform against its definition, the inverse against the
// forward one, and the statistics of the sorting kernel.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "help/help.h"
#include "engine.h"
#include "test_data.h"

namespace {

// Sets up the index array and the solver's tables for blocks of `block`
// bytes, as the run set-up does.
void SetUpEngine(int32_t block) { ASSERT_TRUE(testsupport::SetUpEngine(block)); }

Bwt Transform(const Bytes& data, int order) {
  st.order = static_cast<uint8_t>(order);
  HeldBlock b(data);
  Bwt r;
  r.primary = TransformBlock(testsupport::TestEngine(), b.p(), b.n);
  r.out.resize(data.size());
  for (size_t j = 0; j < data.size(); ++j) r.out[j] = static_cast<uint8_t>(testsupport::TestEngine().sa[j]);
  for (int k = 0; k < 420; ++k) EXPECT_EQ(b.mem[k], 0) << "zero area changed";
  return r;
}

Bytes* g_sunk = nullptr;
void Sink(const uint8_t* bytes, size_t n) { g_sunk->insert(g_sunk->end(), bytes, bytes + n); }

Bytes Invert(const Bwt& t, int order) {
  st.order = static_cast<uint8_t>(order);
  Bytes out, area = t.out;  // restored in place
  g_sunk = &out;
  InvertBlock(testsupport::TestEngine(), area.data(), static_cast<int32_t>(area.size()), t.primary, Sink);
  g_sunk = nullptr;
  EXPECT_EQ(area, out) << "the restored block stays in the area";
  return out;
}

// First differing slot, for readable failures.
std::string Diff(const Bytes& a, const Bytes& b) {
  for (size_t j = 0; j < a.size() && j < b.size(); ++j)
    if (a[j] != b[j]) return "first difference at slot " + std::to_string(j);
  return a.size() == b.size() ? "equal" : "lengths differ";
}

TEST(Transform, WordsGiveTheDefinedBytes) {
  SetUpEngine(1 << 16);
  struct Word {
    const char* in;
    int order;
    const char* out;
    int32_t primary;
  } const kWords[] = {
      {"abracadabra", 0, "bdbcarraaaa", 4}, {"banana", 0, "nnbaaa", 2}, {"mississippi", 0, "smspipissii", 1},
      {"abracadabra", 1, "rdarcaaaabb", 2}, {"banana", 1, "nnbaaa", 3}, {"mississippi", 1, "pssmipissii", 4},
      {"ab", 1, "ba", 0},                   {"ab", 0, "ba", 1},         {"q", 0, "q", 0},
      {"q", 1, "q", 0},
  };
  for (const Word& w : kWords) {
    SCOPED_TRACE(std::string(w.in) + " order " + std::to_string(w.order));
    const Bwt ref = ReferenceBwt(FromString(w.in), w.order);
    EXPECT_EQ(ref.out, FromString(w.out));
    EXPECT_EQ(ref.primary, w.primary);
    const Bwt got = Transform(FromString(w.in), w.order);
    EXPECT_EQ(got.out, FromString(w.out));
    EXPECT_EQ(got.primary, w.primary);
    EXPECT_EQ(Invert(got, w.order), FromString(w.in));
  }
}

TEST(Transform, MatchesReferenceAndInvertsOverTheTable) {
  SetUpEngine(1 << 22);
  for (const Case& c : TransformCases()) {
    for (int order = 0; order <= 1; ++order) {
      SCOPED_TRACE(c.name + ", order " + std::to_string(order) + ", n " + std::to_string(c.data.size()));
      const Bwt ref = ReferenceBwt(c.data, order);
      const Bwt got = Transform(c.data, order);
      ASSERT_EQ(got.primary, ref.primary);
      ASSERT_TRUE(got.out == ref.out) << Diff(got.out, ref.out);
      ASSERT_TRUE(Invert(got, order) == c.data);
    }
  }
}

// Small block sizes leave the periodic solver one group or none.
// Long blocks are restored by chains walked side by side; blocks of odd
// length end on a single byte, and their vector has one cycle, not two.
TEST(Transform, InvertsLongBlocksOfEitherParity) {
  SetUpEngine(1 << 20);
  Bytes text = CorpusText(300001);
  if (text.size() < 300001) text = SyntheticText(300001, 7);
  for (const Bytes& data : {RandomBytes(65535, 1), RandomBytes(65536, 2), RandomBytes(65537, 3), text,
                            Bytes(text.begin(), text.end() - 1), Periodic(200001, 3, 4), Bytes(100001, 'x')}) {
    for (int order = 0; order <= 1; ++order) {
      SCOPED_TRACE("n " + std::to_string(data.size()) + ", order " + std::to_string(order));
      ASSERT_TRUE(Invert(Transform(data, order), order) == data);
    }
  }
}

// Damaged archives: any bytes with any primary index are restored to some
// block of the same length, without reading or writing out of bounds (the
// sanitizer build checks the accesses).
TEST(Transform, InverseOfAnyBytesStaysInBounds) {
  SetUpEngine(1 << 18);
  Rng g(5);
  for (int32_t n : {2, 3, 1000, 65536, 65537, 200000}) {
    for (int order = 0; order <= 1; ++order) {
      Bwt t{RandomBytes(static_cast<size_t>(n), g.Next(), 1 + g.Below(256)), static_cast<int32_t>(g.Below(n))};
      EXPECT_EQ(Invert(t, order).size(), static_cast<size_t>(n));
    }
  }
}

// Past 16 MiB a vector entry has no room for its slot's byte beside the
// next slot: the walk searches the byte from the slot instead. Damaged
// blocks of that length stay in bounds too.
TEST(Transform, InvertsBlocksPast16MiB) {
  const int32_t n = (1 << 24) + 1;
  SetUpEngine(n);
  const Bytes data = RandomBytes(static_cast<size_t>(n), 11, 64);
  for (int order = 0; order <= 1; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    ASSERT_TRUE(Invert(Transform(data, order), order) == data);
    Bwt damaged{RandomBytes(static_cast<size_t>(n), 12 + order), n / 3};
    EXPECT_EQ(Invert(damaged, order).size(), static_cast<size_t>(n));
  }
}

TEST(Transform, MatchesReferenceWithSmallGroupTables) {
  for (int32_t block : {1000, 1500, 2047, 3000}) {
    SetUpEngine(block);
    for (const Bytes& data : {Periodic(block, 2, 1), Periodic(block, 10, 2), Periodic(block, 3, 3, 4),
                              Concat({Periodic(block / 2, 5, 4), Bytes(7, 1), Periodic(block - block / 2 - 7, 5, 4)})}) {
      for (int order = 0; order <= 1; ++order) {
        SCOPED_TRACE("block " + std::to_string(block) + ", order " + std::to_string(order));
        const Bwt ref = ReferenceBwt(data, order);
        const Bwt got = Transform(data, order);
        ASSERT_EQ(got.primary, ref.primary);
        ASSERT_TRUE(got.out == ref.out) << Diff(got.out, ref.out);
      }
    }
  }
}

Bytes Counting(size_t n, int top) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(1 + i % top);
  return b;
}

TEST(Transform, StatisticsOfTheKernel) {
  SetUpEngine(1 << 22);
  struct Example {
    const char* name;
    Bytes data;
    SortStats want;
  } const kExamples[] = {
      // LimSt, LimGr, SmartIns, DeepRay, Magnito
      {"1..31 over 600 bytes", Counting(600, 31), {-1, -1, 1, 1, -1}},
      {"1..10 over 1000 bytes", Counting(1000, 10), {1, 2, 0, 1, 1}},
      {"ba over 3000 bytes", Repeat(FromString("ba"), 1500), {-1, -1, -1, 4, -1}},
  };
  for (const Example& e : kExamples) {
    SCOPED_TRACE(e.name);
    g_stats = SortStats{};
    const Bwt got = Transform(e.data, 0);
    EXPECT_TRUE(got.out == ReferenceBwt(e.data, 0).out);
    if (e.want.LimSt >= 0) {
      EXPECT_EQ(g_stats.LimSt, e.want.LimSt);
    }
    if (e.want.LimGr >= 0) {
      EXPECT_EQ(g_stats.LimGr, e.want.LimGr);
    }
    if (e.want.SmartIns >= 0) {
      EXPECT_EQ(g_stats.SmartIns, e.want.SmartIns);
    }
    EXPECT_EQ(g_stats.DeepRay, e.want.DeepRay);
    if (e.want.Magnito >= 0) {
      EXPECT_EQ(g_stats.Magnito, e.want.Magnito);
    }
  }
}

// Two threads sorting blocks at once, each in its own tables and kernel
// state, give every block the output of the one-thread sort, and the
// per-block figures merged in block order give the one-thread statistics.
// Blocks of different kinds, so the two sorts are in different passes of
// the kernel (repeat table, periodic solver, deep quicksort) at once.
class TwoThreads : public testing::TestWithParam<SeedSort> {};

TEST_P(TwoThreads, SortAtOnce) {
  SetUpEngine(1 << 18);
  st.order = 0;
  st.seedSort = GetParam();
  const bool kernel = GetParam() == SeedSort::kKernel;
  const Bytes text = CorpusText(1 << 17);
  const Bytes kBlocks[] = {
      Periodic(1 << 17, 7, 1, 40),
      Repeat(RandomBytes(1 << 13, 2), 16),
      RandomBytes(1 << 17, 3),
      Periodic(1 << 17, 1000, 4, 3),
      text.empty() ? Periodic(1 << 17, 64, 5, 200, 4) : text,
      Concat({Repeat(FromString("abc"), 20000), RandomBytes(5000, 6)}),
  };
  constexpr int kCount = sizeof kBlocks / sizeof kBlocks[0];
  struct Sorted {
    std::vector<int32_t> out;
    int32_t primary = -1;
    SortStats stats{};
  };
  // The settings are taken once: the threads only read the engine.
  Engine& engine = testsupport::TestEngine();
  auto sortOne = [&engine](const Bytes& data, Sorted& r, SortTables& t, bool aside) {
    HeldBlock b(data);
    r.out.assign(data.size() + 1, 0);
    if (aside) {
      r.primary = TransformBlockAside(engine, t, b.p(), b.n, r.out.data(), &r.stats);
    } else {
      r.primary = TransformBlockInto(engine, t, b.p(), b.n, r.out.data());
    }
  };

  Sorted one[kCount];
  g_stats = SortStats{};
  testing::internal::CaptureStdout();
  for (int k = 0; k < kCount; ++k) sortOne(kBlocks[k], one[k], EngineSortTables(engine), false);
  testing::internal::GetCapturedStdout();
  const SortStats wantStats = g_stats;

  Sorted two[kCount];
  // Each thread takes every other block; the main thread's own figures must
  // not move while they sort.
  g_stats = SortStats{9, 9, 9, 9, 9};
  auto run = [&](int first) {
    ASSERT_TRUE(PrepareTransformThread(1 << 18));
    const dravik3::SortTablesPtr tables = dravik3::NewSortTables();
    ASSERT_NE(tables, nullptr);
    for (int k = first; k < kCount; k += 2) sortOne(kBlocks[k], two[k], *tables, true);
    ReleaseTransformThread();
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(g_stats.DeepRay, 9);
  g_stats = SortStats{};
  for (int k = 0; k < kCount; ++k) {
    SCOPED_TRACE("block " + std::to_string(k));
    EXPECT_EQ(two[k].primary, one[k].primary);
    EXPECT_TRUE(two[k].out == one[k].out);
    AddBlockStats(two[k].stats);
  }
  EXPECT_EQ(g_stats.LimSt, wantStats.LimSt);
  EXPECT_EQ(g_stats.LimGr, wantStats.LimGr);
  EXPECT_EQ(g_stats.SmartIns, wantStats.SmartIns);
  EXPECT_EQ(g_stats.DeepRay, wantStats.DeepRay);
  EXPECT_EQ(g_stats.Magnito, wantStats.Magnito);
  if (kernel) {
    EXPECT_GT(wantStats.Magnito, 0) << "the blocks should reach the periodic solver";
    EXPECT_GT(wantStats.LimSt, 0) << "the blocks should fill the repeat table";
  } else {
    EXPECT_EQ(wantStats.DeepRay, 0) << "the induced sort runs no kernel";
  }
  st.seedSort = SeedSort::kInduced;
}
INSTANTIATE_TEST_SUITE_P(Transform, TwoThreads, testing::Values(SeedSort::kKernel, SeedSort::kInduced),
                         [](const auto& p) { return p.param == SeedSort::kKernel ? "Kernel" : "Induced"; });

// Strings whose seed substrings nest: each level of the induced sort's
// recursion finds the same structure again.
Bytes Fibonacci(size_t n) {
  Bytes a = FromString("a"), b = FromString("ab");
  while (b.size() < n) {
    Bytes next = Concat({b, a});
    a = std::move(b);
    b = std::move(next);
  }
  b.resize(n);
  return b;
}
Bytes ThueMorse(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + std::popcount(i) % 2);
  return b;
}
// Seeds at every second byte (a low byte, then a high one), with the given
// number of different low and high bytes: with many, nearly every seed
// substring differs and the reduced string leaves no room for its bucket
// table in the index array.
Bytes DenseSeeds(size_t n, uint32_t kinds, uint64_t seed) {
  Rng g(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 2 == 0 ? g.Below(kinds) : 128 + g.Below(kinds));
  return b;
}

// The two seed sorts give the same transform (the definition's, where the
// reference is quick enough) on blocks of every structure the induction and
// its recursion treat apart, in both orders.
TEST(Transform, BothSeedSortsAgree) {
  SetUpEngine(1 << 20);
  std::vector<Case> cases;
  auto add = [&](std::string name, Bytes data) { cases.push_back({std::move(name), std::move(data)}); };
  for (size_t n = 1; n <= 16; ++n) add("random " + std::to_string(n), RandomBytes(n, n, n % 2 ? 3 : 256));
  for (size_t n : {8191, 8192, 8193, 8194}) {
    add("text " + std::to_string(n), Fibonacci(n));
    add("random " + std::to_string(n), RandomBytes(n, n));
  }
  add("one byte repeated", Bytes(70000, 'q'));
  for (size_t period : {2, 3, 7}) add("period " + std::to_string(period), Periodic(100000, period, period));
  // Long runs of one name in the reduced strings, which the recursion's
  // passes place at once: rising into the greater byte's run (placed from
  // the right) and falling from it (from the left).
  add("period 3 around a run of the greatest byte",
      Concat({Periodic(30000, 3, 22), Bytes(3000, 255), Periodic(30000, 3, 22)}));
  add("fibonacci", Fibonacci(300000));
  add("thue-morse", ThueMorse(300000));
  add("random", RandomBytes(200000, 9));
  add("random, four letters", RandomBytes(200000, 10, 4));
  {
    Bytes tree = Repeat(Concat({SyntheticText(30000, 11), RandomBytes(3000, 12)}), 9);
    for (size_t at = 1000; at < tree.size(); at += 29000) tree[at] ^= 0x20;
    add("copies of a tree, bytes changed", tree);
  }
  add("run to the end", Concat({RandomBytes(20000, 13), Bytes(20000, 'z')}));
  add("run of the greatest byte to the end", Concat({RandomBytes(20000, 14), Bytes(20000, 255)}));
  add("zeros to the end", Concat({SyntheticText(20000, 15), Bytes(20000, 0)}));
  add("dense seeds, few kinds", DenseSeeds(300000, 8, 16));
  add("dense seeds, many kinds", DenseSeeds(300000, 100, 17));
  add("dense seeds repeated", Repeat(DenseSeeds(100000, 100, 18), 4));
  for (const Case& c : cases) {
    for (int order = 0; order <= 1; ++order) {
      SCOPED_TRACE(c.name + ", order " + std::to_string(order) + ", n " + std::to_string(c.data.size()));
      st.seedSort = SeedSort::kKernel;
      const Bwt kernel = Transform(c.data, order);
      st.seedSort = SeedSort::kInduced;
      const Bwt induced = Transform(c.data, order);
      ASSERT_EQ(induced.primary, kernel.primary);
      ASSERT_TRUE(induced.out == kernel.out) << Diff(induced.out, kernel.out);
      if (c.data.size() <= 100000) {
        const Bwt ref = ReferenceBwt(c.data, order);
        ASSERT_EQ(induced.primary, ref.primary);
        ASSERT_TRUE(induced.out == ref.out) << Diff(induced.out, ref.out);
      }
    }
  }
}

// Whenever the statistics are printed the kernel sorts, whatever was asked.
TEST(Transform, StatisticsLevelSortsWithTheKernel) {
  SetUpEngine(1 << 18);
  const Bytes data = Periodic(100000, 7, 1, 40);
  for (int info : {0, 1, 2}) {
    st.info = info;
    g_stats = SortStats{};
    Transform(data, 0);
    EXPECT_EQ(g_stats.DeepRay > 0, info == 2) << "info " << info;
  }
  st.info = 0;
  g_stats = SortStats{};
}

TEST(Transform, StatisticsLine) {
  g_stats = SortStats{3, 4, 5, 6, 7};
  testing::internal::CaptureStdout();
  PrintStats(testsupport::TestEngine());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nDravik hardcore calls:\tLimSt(3), LimGr(4)\n\tSmartIns(5), DeepRay(6), Magnito(7)");
}

// A second run on the thread of an earlier one prints its own figures.
TEST(Transform, EachRunCountsItsOwnStatistics) {
  g_stats = SortStats{3, 4, 5, 6, 7};  // what an earlier run left
  SetUpEngine(1 << 12);
  testing::internal::CaptureStdout();
  PrintStats(testsupport::TestEngine());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nDravik hardcore calls:\tLimSt(0), LimGr(0)\n\tSmartIns(0), DeepRay(0), Magnito(0)");
}

TEST(Transform, ProgressLetters) {
  SetUpEngine(1 << 12);
  testing::internal::CaptureStdout();
  Transform(FromString("banana"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\bD\bW\bE");
}

}  // namespace
