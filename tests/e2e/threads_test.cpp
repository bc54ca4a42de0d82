// The pipeline's second thread changes nothing a user can see. Every run
// here is made twice, with ZELK_THREADS=1 (the one-thread path) and
// ZELK_THREADS=2 (blocks sorted on both threads and coded in stream order,
// decoding beside the inversion), and the two must agree: the same archive bytes, the same
// console text with the clock readings masked (the -i2 statistics
// included), the same restored tree; and a run that fails with a block in
// flight (a damaged stream, a full disk) ends with the same status, the same
// text and the same files left as the one-thread run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "rng.h"

namespace {

namespace fs = std::filesystem;
using e2e::ScratchDir;
using e2e::TreeEntry;
using testsupport::Periodic;
using testsupport::RandomString;
using testsupport::WordText;

// Many 64 KiB blocks per file, so that blocks are in flight in every mode:
// text, random bytes, a short period, a file whose statistics change (where
// the fragmentator cuts), small files between them, an empty one.
std::vector<TreeEntry> PipelineTree() {
  return {
      {"a.txt", WordText(400000, 1)},
      {"b.bin", RandomString(200000, 2)},
      {"c.per", Periodic(300000, 29, 11)},
      {"d/mixed.dat", WordText(150000, 3) + RandomString(150000, 4, 8)},
      {"d/small.txt", WordText(300, 5)},
      {"d/empty", ""},
      {"e/f.txt", WordText(90000, 6)},
  };
}

// Text and random bytes in turn, 16 KiB each: the fragmentator cuts at
// every change, so with 1 MiB blocks some two hundred small blocks follow
// each other, more than the packing queue keeps records for at once, and
// its ring of bytes wraps around many times.
std::vector<TreeEntry> StripesTree() {
  std::string s;
  for (uint64_t i = 0; i < 96; ++i) s += WordText(16384, 2 * i) + RandomString(16384, 2 * i + 1);
  return {{"stripes.dat", s}, {"tail.txt", WordText(50000, 9)}};
}

// Runs exe with the given number of threads.
e2e::Result RunThreads(const char* threads, const std::string& exe, const std::vector<std::string>& args,
                       const fs::path& cwd) {
  setenv("ZELK_THREADS", threads, 1);
  e2e::Result r = e2e::Run(exe, args, cwd);
  unsetenv("ZELK_THREADS");
  return r;
}

// The names below root, directories ending in '/'.
std::set<std::string> NamesBelow(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    names.insert(fs::relative(e.path(), root).generic_string() + (e.is_directory() ? "/" : ""));
  }
  return names;
}

struct Mode {
  const char* label;
  const char* sw;
  std::vector<TreeEntry> (*tree)() = PipelineTree;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.label; }

const Mode kModes[] = {
    {"Plain", "-b64k"},          {"Fragments", "-b64kf2"}, {"Reverse", "-b64kr"},
    {"Smart", "-b64ks1"},        {"Direct", "-b64ks2"},    {"Genius", "-b64ks3"},
    {"Statistics", "-b64ki2"},   {"Unfragmented", "-b64kf0"}, {"ManySmallBlocks", "-b1mi2", StripesTree},
};

class Threads : public testing::TestWithParam<Mode> {};

TEST_P(Threads, SameArchiveTextAndTree) {
  const Mode& m = GetParam();
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    ScratchDir box;
    e2e::WriteTree(box / "src", m.tree());
    const e2e::Result one = RunThreads("1", exe, {"c", m.sw, "../one.zlk", "*"}, box / "src");
    const e2e::Result two = RunThreads("2", exe, {"c", m.sw, "../two.zlk", "*"}, box / "src");
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    ASSERT_EQ(two.status, 0) << two.out << two.err;
    EXPECT_EQ(e2e::MaskTimes(two.out), e2e::MaskTimes(one.out));
    if (std::string(m.sw).find("i2") != std::string::npos) {
      EXPECT_NE(one.out.find("Dravik hardcore calls"), std::string::npos) << one.out;
    }
    const std::string archive = e2e::ReadFile(box / "one.zlk");
    ASSERT_FALSE(archive.empty());
    EXPECT_TRUE(e2e::ReadFile(box / "two.zlk") == archive) << "the archives differ";

    for (const char* threads : {"1", "2"}) {
      fs::create_directory(box / threads);
    }
    const e2e::Result x1 = RunThreads("1", exe, {"x", "../one.zlk"}, box / "1");
    const e2e::Result x2 = RunThreads("2", exe, {"x", "../one.zlk"}, box / "2");
    ASSERT_EQ(x1.status, 0) << x1.out << x1.err;
    ASSERT_EQ(x2.status, 0) << x2.out << x2.err;
    EXPECT_EQ(e2e::MaskTimes(x2.out), e2e::MaskTimes(x1.out));
    e2e::RemoveScratchFiles(box / "2");
    EXPECT_EQ(e2e::CompareTrees(box / "src", box / "2"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Threads, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& i) { return std::string(i.param.label); });

// A damaged stream met while the worker decodes ahead, blocks before it
// still to be inverted and written: wherever the damage lies, the
// two-thread run ends as the one-thread run does (the same status and
// text, the same files left, none partial).
TEST(ThreadsFailing, DamagedArchiveEndsAsWithOneThread) {
  ScratchDir box;
  e2e::WriteTree(box / "src", PipelineTree());
  for (const char* sw : {"-b64k", "-b64ks1"}) {
    SCOPED_TRACE(sw);
    const e2e::Result made = e2e::Run(e2e::kZelk, {"c", sw, "../a.zlk", "*"}, box / "src");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string good = e2e::ReadFile(box / "a.zlk");
    // Damage in the first, middle and last parts of the data, in the
    // archive's last 16 bytes (the end block and what follows it), and an
    // archive cut short.
    for (const double at : {0.2, 0.5, 0.8, 1.0, -0.6}) {
      SCOPED_TRACE(at);
      std::string bad = good;
      if (at < 0) {
        bad.resize(static_cast<size_t>(-at * static_cast<double>(good.size())));
      } else {
        const size_t pos = std::min(static_cast<size_t>(at * static_cast<double>(good.size())), good.size() - 16);
        for (size_t k = pos; k < pos + 16; ++k) bad[k] = static_cast<char>(bad[k] ^ 0x5A);
      }
      e2e::WriteFile(box / "bad.zlk", bad);
      e2e::Result r[2];
      for (int t = 0; t < 2; ++t) {
        const std::string dir = t == 0 ? "x1" : "x2";
        fs::remove_all(box / dir);
        fs::create_directory(box / dir);
        r[t] = RunThreads(t == 0 ? "1" : "2", e2e::kZelkAssert, {"x", "../bad.zlk"}, box / dir);
        EXPECT_TRUE(r[t].err.empty()) << r[t].err;
      }
      EXPECT_EQ(r[1].status, r[0].status);
      EXPECT_EQ(e2e::MaskTimes(r[1].out), e2e::MaskTimes(r[0].out));
      EXPECT_EQ(NamesBelow(box / "x2"), NamesBelow(box / "x1"));
      EXPECT_EQ(e2e::CompareTrees(box / "x1", box / "x2"), "");
    }
  }
}

// A full disk met while a block is coded beside the transform of the next
// (packing), or while the next block is decoded (unpacking): the write error
// ends the run with its message and status, and nothing partial stays.
TEST(ThreadsFailing, FullDiskEndsAsWithOneThread) {
  if (e2e::WindowsUnderTest()) GTEST_SKIP() << "a file-size limit does not reach a Windows program under wine";
  ScratchDir box;
  e2e::WriteTree(box / "src", PipelineTree());
  const e2e::Result made = e2e::Run(e2e::kZelk, {"c", "-b64k", "../a.zlk", "*"}, box / "src");
  ASSERT_EQ(made.status, 0) << made.out;
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    setenv("ZELK_THREADS", threads, 1);
    e2e::ChildOptions opt;
    opt.fileSizeLimit = 300000;
    e2e::Child pack(e2e::kZelk, {"c", "-b64k", "../full.zlk", "*"}, box / "src", opt);
    const e2e::Result p = pack.Finish();
    EXPECT_EQ(p.status, 254) << p.out;
    EXPECT_TRUE(p.out.ends_with("\nWrite error!")) << p.out;
    EXPECT_EQ(NamesBelow(box.path()).count("full.zlk"), 0u);

    const fs::path out = box / (std::string("x") + threads);
    fs::create_directory(out);
    e2e::Child unpack(e2e::kZelk, {"x", "../a.zlk"}, out, opt);
    const e2e::Result u = unpack.Finish();
    unsetenv("ZELK_THREADS");
    EXPECT_EQ(u.status, 254) << u.out;
    EXPECT_TRUE(u.out.ends_with("\nWrite error!")) << u.out;
    for (const std::string& n : NamesBelow(out)) {
      if (n.ends_with('/')) continue;
      EXPECT_TRUE(e2e::ReadFile(out / n) == e2e::ReadFile(box / "src" / n)) << n << " is not whole";
    }
  }
  EXPECT_EQ(NamesBelow(box / "x2"), NamesBelow(box / "x1"));
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(box.path())) top.insert(e.path().filename());
  EXPECT_EQ(top, (std::set<std::string>{"a.zlk", "src", "x1", "x2"}));
}

// Packing on two threads codes each block of a file on whichever thread is
// free when its turn comes (the worker, or the main thread when the queue
// is full). A full disk met at different blocks of one file, so that the
// failing write falls now in the worker's coding, now in the main thread's
// (the main thread may be waiting on the queue meanwhile): the run ends
// with the write error's message and status whichever thread met it, and
// leaves neither the archive nor its temporary file.
TEST(ThreadsFailing, FullDiskAtEveryTurnOfTheCoding) {
  if (e2e::WindowsUnderTest()) GTEST_SKIP() << "a file-size limit does not reach a Windows program under wine";
  ScratchDir box;
  // Random bytes: each 64 KiB block codes to a little more than 64 KiB, so
  // each limit below fails in the block after the one before it.
  e2e::WriteTree(box / "src", {{"r.bin", RandomString(1 << 20, 7)}});
  for (const long limit : {40000L, 100000L, 170000L, 240000L, 310000L, 380000L}) {
    for (const char* threads : {"1", "2"}) {
      SCOPED_TRACE(std::to_string(limit) + " bytes, threads " + threads);
      setenv("ZELK_THREADS", threads, 1);
      e2e::ChildOptions opt;
      opt.fileSizeLimit = limit;
      e2e::Child pack(e2e::kZelk, {"c", "-b64kf0", "../full.zlk", "*"}, box / "src", opt);
      const e2e::Result p = pack.Finish();
      unsetenv("ZELK_THREADS");
      EXPECT_EQ(p.status, 254) << p.out;
      EXPECT_TRUE(p.out.ends_with("\nWrite error!")) << p.out;
      std::set<std::string> top;
      for (const auto& e : fs::directory_iterator(box.path())) top.insert(e.path().filename());
      EXPECT_EQ(top, (std::set<std::string>{"src"}));
    }
  }
}

}  // namespace
