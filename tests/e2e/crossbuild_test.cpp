// Archives carried between two builds of the program: this build's own
// executable and the one under test, when the environment names another
// (the Windows build under wine; see the harness). Packing the same tree
// gives byte-identical archives and console output in every body form, and
// each build restores the other's archive byte for byte. With no other build
// named there is nothing to compare, and the tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::ScratchDir;
using e2e::TreeEntry;

// Deterministic bytes: text, or binary with zero bytes (the fragmentator's
// choice) and runs.
std::string Data(bool text, size_t size, uint32_t seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma\n", "delta ", "block ", "tree\n", "zelk "};
  std::string s;
  uint32_t x = seed * 2654435761u + 7;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    if (text) {
      s += kWords[(x >> 16) % 7];
    } else {
      s += static_cast<char>((x >> 24) % 3 == 0 ? 0 : (x >> 16) & 0xFF);
      s.append((x >> 8) % 5, static_cast<char>(x >> 20));
    }
  }
  s.resize(size);
  return s;
}

// Names are ASCII: other bytes are the ANSI code page's on Windows and
// whatever the file system holds on POSIX, which need not agree.
const std::vector<TreeEntry> kTree = {
    {"a.txt", Data(true, 30000, 1)},
    {"B.TXT", Data(true, 700, 2)},
    {"b.c", Data(true, 1200, 3)},
    {".hidden", Data(true, 90, 4)},
    {"zero.bin", ""},
    {"ro.txt", Data(true, 2500, 5), true},
    {"img.bin", Data(false, 70000, 6)},
    {"empty_dir/", ""},
    {"sub/deeper/x.bin", Data(false, 9000, 7)},
    {"sub/deeper/notes.txt", Data(true, 5000, 8)},
    {"sub/noext", Data(false, 300, 9)},
    {"sub/ro_bin", Data(false, 4096, 10), true},
    {"sub/empty_sub/", ""},
    {"z_last.h", Data(true, 66000, 11)},
};

struct Form {
  const char* name;
  std::vector<std::string> args;  // the switch argument, if any, and the masks
  // The top-level names the masks take; empty: the whole tree.
  std::vector<std::string> taken = {};
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class Carried : public testing::TestWithParam<Form> {};

// Packs src with exe into archive (relative to src); the console output.
std::string Pack(const std::string& exe, const ScratchDir& box, const Form& f, const std::string& archive) {
  std::vector<std::string> args = {"c"};
  size_t masks = 0;
  if (!f.args.empty() && f.args[0][0] == '-') args.push_back(f.args[masks++]);
  args.push_back(archive);
  args.insert(args.end(), f.args.begin() + static_cast<std::ptrdiff_t>(masks), f.args.end());
  const e2e::Result r = e2e::Run(exe, args, box / "src");
  EXPECT_EQ(r.status, 0) << exe << "\n" << r.out << r.err;
  return e2e::MaskTimes(r.out);
}

// Restores archive with exe into the directory out and compares it with
// the tree want.
void RestoreAndCompare(const std::string& exe, const ScratchDir& box, const std::string& archive,
                       const std::string& out, const std::string& want) {
  std::filesystem::create_directory(box / out);
  const e2e::Result r = e2e::Run(exe, {"x", "../" + archive}, box / out);
  EXPECT_EQ(r.status, 0) << exe << "\n" << r.out << r.err;
  e2e::RemoveScratchFiles(box / out);
  EXPECT_EQ(e2e::CompareTrees(box / want, box / out), "") << exe << " restoring " << archive;
}

TEST_P(Carried, SameArchiveAndEachRestoresTheOther) {
  if (e2e::kZelk == e2e::kBuiltZelk) GTEST_SKIP() << "no other build named (ZELK_E2E_EXE)";
  const Form& f = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  // What a restored tree must hold: the entries the masks take.
  std::string want = "src";
  if (!f.taken.empty()) {
    want = "want";
    std::vector<TreeEntry> part;
    for (const TreeEntry& e : kTree) {
      const std::string top = e.path.substr(0, e.path.find('/'));
      if (std::find(f.taken.begin(), f.taken.end(), top) != f.taken.end()) part.push_back(e);
    }
    e2e::WriteTree(box / want, part);
  }
  const std::string builtOut = Pack(e2e::kBuiltZelk, box, f, "../built.zlk");
  const std::string otherOut = Pack(e2e::kZelk, box, f, "../other.zlk");
  EXPECT_EQ(builtOut, otherOut);
  const std::string built = e2e::ReadFile(box / "built.zlk");
  const std::string other = e2e::ReadFile(box / "other.zlk");
  ASSERT_GE(built.size(), 10u);
  EXPECT_TRUE(built == other) << "archives differ: sizes " << built.size() << " and " << other.size();
  RestoreAndCompare(e2e::kBuiltZelk, box, "other.zlk", "out_built", want);
  RestoreAndCompare(e2e::kZelk, box, "built.zlk", "out_other", want);
}

// Every body form: non-solid (also reversed and with the fragmentator
// forced), smart, direct and genius (also with two masks, two directory
// blocks), blocks small enough that files span several.
INSTANTIATE_TEST_SUITE_P(
    EveryBodyForm, Carried,
    testing::Values(Form{"NonSolid", {"*"}}, Form{"NonSolidReversedFragmented", {"-rf2b16k", "*"}},
                    Form{"Smart", {"-s1b16k", "*"}}, Form{"Direct", {"-s2b16k", "*"}}, Form{"Genius", {"-s3b16k", "*"}},
                    Form{"GeniusTwoMasks", {"-s3", "sub", "*.txt"}, {"sub", "a.txt", "ro.txt"}},
                    Form{"SeveralMasks", {"*.txt", "sub", "*.bin"}, {"a.txt", "ro.txt", "sub", "img.bin", "zero.bin"}}),
    [](const testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

}  // namespace
