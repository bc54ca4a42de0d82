// Golden archives: small archives of one deterministic tree, one per body
// form, pinned byte for byte. Compressing the tree again must give the same
// bytes, and extracting each pinned archive must give back the tree, so a
// change of the format (or of the coder's adaptation) cannot pass unseen.
//
// To rebuild them after a deliberate change of the format, run the test with
// ZELK_WRITE_GOLDEN=1: the archives are written into tests/data/ instead of
// being compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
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

// A few directories: text, random bytes, a repeating pattern, an empty file,
// an empty directory, a read-only file, files longer than the 4 KiB blocks,
// and one file whose byte statistics change sharply halfway (80 KB, where
// the fragmentator cuts).
std::vector<TreeEntry> GoldenTree() {
  const std::string periodic = Periodic(2500, 37, 9);
  return {
      {"a.txt", WordText(3000, 1)},
      {"b.bin", RandomString(1500, 2)},
      {"empty", ""},
      {"ro.txt", WordText(600, 3), true},
      {"sub/c.txt", WordText(5000, 4)},
      {"sub/d.log", periodic},
      {"sub/deep/e.txt", WordText(700, 5)},
      {"sub/mixed.dat", WordText(40000, 6) + Periodic(40000, 211, 7)},
      {"sub/none/", ""},
  };
}

struct Golden {
  const char* file;  // under tests/data/
  std::string sw;    // switch argument
};
void PrintTo(const Golden& g, std::ostream* os) { *os << g.file; }

const Golden kGolden[] = {
    {"plain.zlk", "-b4k"},           // non-solid entries
    {"plain-frag.zlk", "-b128kf2r"}, // non-solid, every file through the fragmentator, order 0
    {"smart.zlk", "-b128ks1"},       // one solid stream cut by the fragmentator
    {"direct.zlk", "-b4ks2"},        // one solid stream cut every block
    {"genius.zlk", "-b4ks3"},        // per directory, groups of fragments
};

class GoldenArchive : public testing::TestWithParam<Golden> {};

// Both executables, each with one thread and with two: the pipeline must
// write and read the same bytes.
const std::pair<std::string, const char*> kRuns[] = {
    {e2e::kZelk, "1"}, {e2e::kZelk, "2"}, {e2e::kZelkAssert, "1"}, {e2e::kZelkAssert, "2"}};

TEST_P(GoldenArchive, CompressingTheTreeWritesThePinnedBytes) {
  const Golden& g = GetParam();
  const fs::path pinned = fs::path(ZELK_TEST_DATA_DIR) / g.file;
  const bool write = std::getenv("ZELK_WRITE_GOLDEN") != nullptr;
  // The seeds sorted by the induced sort (the default) and by the kernel.
  for (const auto& [exe, threads, sort] : {std::tuple{kRuns[0].first, kRuns[0].second, "kernel"},
                                           std::tuple{kRuns[0].first, kRuns[0].second, "induced"},
                                           std::tuple{kRuns[1].first, kRuns[1].second, "induced"},
                                           std::tuple{kRuns[2].first, kRuns[2].second, "induced"},
                                           std::tuple{kRuns[3].first, kRuns[3].second, "induced"}}) {
    SCOPED_TRACE(exe + " ZELK_THREADS=" + threads + " ZELK_SEED_SORT=" + sort);
    setenv("ZELK_THREADS", threads, 1);
    setenv("ZELK_SEED_SORT", sort, 1);
    ScratchDir box;
    e2e::WriteTree(box / "src", GoldenTree());
    const e2e::Result r = e2e::Run(exe, {"c", g.sw, "../a.zlk", "*"}, box / "src");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string made = e2e::ReadFile(box / "a.zlk");
    if (write) {
      e2e::WriteFile(pinned, made);
      continue;
    }
    const std::string want = e2e::ReadFile(pinned);
    ASSERT_FALSE(want.empty()) << pinned;
    EXPECT_TRUE(made == want) << g.file << ": " << made.size() << " bytes written, " << want.size() << " pinned";
    // Written to standard output, the same bytes.
    const e2e::Result piped = e2e::Run(exe, {"c", g.sw, "-", "*"}, box / "src");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == want) << g.file << ": " << piped.out.size() << " bytes on standard output";
  }
  unsetenv("ZELK_SEED_SORT");
}

TEST_P(GoldenArchive, ExtractingThePinnedArchiveRestoresTheTree) {
  const fs::path pinned = fs::path(ZELK_TEST_DATA_DIR) / GetParam().file;
  for (const auto& [exe, threads] : kRuns) {
    SCOPED_TRACE(exe + " ZELK_THREADS=" + threads);
    setenv("ZELK_THREADS", threads, 1);
    ScratchDir box;
    e2e::WriteTree(box / "src", GoldenTree());
    fs::create_directories(box / "out");
    const e2e::Result r = e2e::Run(exe, {"x", pinned.string()}, box / "out");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    e2e::RemoveScratchFiles(box / "out");
    EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(BodyForms, GoldenArchive, testing::ValuesIn(kGolden),
                         [](const testing::TestParamInfo<Golden>& i) {
                           std::string n = i.param.file;
                           n = n.substr(0, n.find('.'));
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

}  // namespace
