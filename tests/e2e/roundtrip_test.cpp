// Whole trees packed and restored in every mode, compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "harness.h"

namespace {

using e2e::ScratchDir;
using e2e::TreeEntry;

// Deterministic data of a kind: the same (kind, size, seed) gives the same bytes.
std::string Data(char kind, size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  static const char* const kWords[] = {"alpha ", "beta ", "gamma\n", "delta ", "zelk ", "block ", "tree\n"};
  size_t i = 0;
  while (i < size) {
    if (kind == 't') {
      for (const char* w = kWords[rng() % 7]; *w && i < size; ++w) s[i++] = *w;
    } else if (kind == 'r') {
      s[i++] = static_cast<char>(rng());
    } else {  // binary-ish: zero bytes near the start and structure
      s[i] = static_cast<char>((i % 7 == 0) ? 0 : (i * 31 + (rng() & 3)) & 0xFF);
      ++i;
    }
  }
  return s;
}

// A tree with every kind of entry the modes must carry. bs is the block size
// the files' sizes are chosen around.
std::vector<TreeEntry> MixedTree(size_t bs) {
  return {
      {"empty_dir/", ""},
      {"a.txt", Data('t', 5000, 1)},
      {"b.c", Data('t', 777, 2)},
      {"c.txt", Data('t', 20000, 3)},
      {"zero.bin", ""},
      {"ro.txt", Data('t', 3000, 4), true},
      {"sub/deeper/x.bin", Data('b', 70000, 5)},
      {"sub/deeper/empty", ""},
      {"sub/noext", Data('r', 1000, 6)},
      {"sub/exact.bin", Data('b', bs, 7)},
      {"sub/twice_plus_one.txt", Data('t', 2 * bs + 1, 8)},
      {"sub/ro_bin", Data('r', 4096, 9), true},
      {"sub/empty_sub/", ""},
  };
}

struct RoundTrip {
  const char* name;
  std::vector<std::string> switches;  // at most one switch argument
  size_t bs;                          // the block size the switches give
  bool both;                          // also run zelk-assert
};

class Modes : public testing::TestWithParam<RoundTrip> {};

// Packs src with the masks, restores into out, compares.
void PackAndRestore(const std::string& exe, const RoundTrip& c, const std::vector<std::string>& masks,
                    const std::vector<TreeEntry>& tree) {
  ScratchDir box;
  e2e::WriteTree(box / "src", tree);
  std::vector<std::string> args = {"c"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  args.push_back("../a.zlk");
  args.insert(args.end(), masks.begin(), masks.end());
  const e2e::Result packed = e2e::Run(exe, args, box / "src");
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  std::filesystem::create_directory(box / "out");
  const e2e::Result restored = e2e::Run(exe, {"x", "../a.zlk"}, box / "out");
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  // Genius extraction leaves an empty ".null" at every level that has files.
  std::vector<std::filesystem::path> scratch;
  for (const auto& e : std::filesystem::recursive_directory_iterator(box / "out")) {
    if (e.path().filename() == ".null") scratch.push_back(e.path());
  }
  for (const auto& p : scratch) std::filesystem::remove(p);
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

TEST_P(Modes, WholeTreeRestoresByteForByte) {
  const RoundTrip& c = GetParam();
  PackAndRestore(e2e::kZelk, c, {"*"}, MixedTree(c.bs));
  if (c.both) PackAndRestore(e2e::kZelkAssert, c, {"*"}, MixedTree(c.bs));
}

TEST_P(Modes, SeveralMasksTogetherCoverTheTree) {
  const RoundTrip& c = GetParam();
  PackAndRestore(e2e::kZelk, c, {"*.txt", "sub", "*.c", "empty_dir", "zero.bin"},
                 {{"a.txt", "aaa"}, {"b.c", "int main;"}, {"zero.bin", ""}, {"ro.txt", "r", true},
                  {"sub/x", Data('b', 9000, 3)}, {"empty_dir/", ""}});
}

TEST_P(Modes, CorpusFilesRestoreByteForByte) {
  // Real files of common kinds: the directory ZELK_CORPUS names, else the
  // shared corpus beside the repository, else the generated one.
  const char* named = std::getenv("ZELK_CORPUS");
  const std::filesystem::path corpus = named && *named ? named : ZELK_CORPUS_DIR;
  std::vector<TreeEntry> tree;
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& e : std::filesystem::directory_iterator(corpus)) {
      if (e.is_regular_file()) tree.push_back({"c/" + e.path().filename().string(), e2e::ReadFile(e.path())});
    }
  } else {
    for (auto& [name, data] : testsupport::GeneratedCorpus()) tree.push_back({"c/" + name, std::move(data)});
  }
  SCOPED_TRACE(std::filesystem::is_directory(corpus) ? corpus.string() : "the generated corpus");
  PackAndRestore(e2e::kZelk, GetParam(), {"c"}, tree);
}

// A file truncated after the scan measured it and before the solid stream
// reads it: exactly its recorded size still goes in (zero-padded), the run
// says "fail" and ends with status 1, and the files after it restore.
//
// The cut lands between the passes by construction, not by timing: by
// extension the many small .bin files come first in the stream, each
// rewriting the status line with about 60 bytes, several times what the
// output pipe and one read of the harness hold. The test stops reading at
// the first name, so the program waits on its full pipe long before it
// opens victim.txt, whatever the machine's load.
TEST(SolidStream, FileTruncatedBetweenThePassesKeepsTheArchiveReadable) {
  constexpr int kAhead = 6000;
  for (const char* sw : {"-s1", "-s2"}) {
    SCOPED_TRACE(sw);
    ScratchDir box;
    const std::string victim = Data('t', 100000, 2), after = Data('t', 3000, 3);
    std::vector<TreeEntry> tree;
    for (int i = 0; i < kAhead; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "a%05d.bin", i);
      tree.push_back({name, std::string(1, static_cast<char>('a' + i % 26))});
    }
    tree.push_back({"victim.txt", victim});
    tree.push_back({"z.txt", after});
    e2e::WriteTree(box / "src", tree);
    e2e::Child packing(e2e::kZelk, {"c", sw, "../a.zlk", "*"}, box / "src");
    ASSERT_TRUE(packing.WaitForOutput("a00000.bin", e2e::kRunTimeoutMs));
    std::filesystem::resize_file(box / "src/victim.txt", 10);
    const e2e::Result packed = packing.Finish();
    EXPECT_EQ(packed.status, 1) << packed.out.substr(packed.out.size() - std::min<size_t>(packed.out.size(), 300));
    EXPECT_NE(packed.out.find("victim.txt |[fail] "), std::string::npos);

    std::filesystem::create_directory(box / "out");
    const e2e::Result restored = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "out");
    EXPECT_EQ(restored.status, 0) << restored.out.substr(0, 300);
    EXPECT_EQ(e2e::ReadFile(box / "out/victim.txt"), victim.substr(0, 10) + std::string(victim.size() - 10, '\0'));
    EXPECT_EQ(e2e::ReadFile(box / "out/z.txt"), after);
    EXPECT_EQ(e2e::ReadFile(box / "out/a05999.bin"), std::string(1, static_cast<char>('a' + 5999 % 26)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, Modes,
    testing::Values(RoundTrip{"Defaults", {}, 4194304, true}, RoundTrip{"Reverse", {"-r"}, 4194304, false},
                    RoundTrip{"Block4k", {"-b4k"}, 4096, true}, RoundTrip{"Block64k", {"-b64k"}, 65536, true},
                    RoundTrip{"FragOff", {"-f0b64k"}, 65536, false},
                    RoundTrip{"FragForced", {"-f2b64k"}, 65536, true},
                    RoundTrip{"FragForcedReverse", {"-rf2"}, 4194304, false},
                    RoundTrip{"Smart", {"-s1"}, 4194304, true}, RoundTrip{"Smart64k", {"-s1b64k"}, 65536, true},
                    RoundTrip{"Direct", {"-s2"}, 4194304, false},
                    RoundTrip{"Direct64k", {"-s2b64k"}, 65536, true},
                    RoundTrip{"Genius", {"-s3"}, 4194304, true}, RoundTrip{"Genius64k", {"-s3b64k"}, 65536, true},
                    RoundTrip{"Genius1m", {"-s3b1m"}, 1048576, false},
                    RoundTrip{"GeniusReverse", {"-rs3b64k"}, 65536, false}),
    [](const testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

}  // namespace
