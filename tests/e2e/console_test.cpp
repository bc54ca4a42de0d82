// What the console shows: standard output is captured (not a terminal), so
// every carriage return, backspace, percentage and phase letter goes out as
// the text gives it and is compared byte for byte, clock readings masked.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "rng.h"

namespace {

// Deterministic text without zero bytes, and bytes of every value.
std::string Text(size_t size, unsigned seed) { return testsupport::WordText(size, seed); }

using e2e::ScratchDir;
using e2e::TreeEntry;

const std::string kBanner = "Zelk v0.47\nAdvanced command line BWT-DC compressor";
const std::string kAssertions = "\n*  ASSERTIONS ENABLED  *";
const std::string kTotal = "\nTotal time: Nms\n";
const std::string kTime = "\tNms";
const std::string kScanning = "\nScanning structure...\n";
// The transform's statistics with the counters masked (see Out).
const std::string kStats =
    "\nDravik hardcore calls:\tLimSt(N), LimGr(N)\n\tSmartIns(N), DeepRay(N), Magnito(N)";

// Phase letters: one coded block; one decoded block; the end block decoded.
const std::string kEnc = "\bD\bW\bE";
const std::string kDec = "\bI\bH";
const std::string kEndDec = "\bI";

// Output with the clock readings and the statistics' counters masked:
// "LimSt(12)" becomes "LimSt(N)".
std::string Out(const std::string& raw) {
  std::string s = e2e::MaskTimes(raw);
  for (const std::string name : {"LimSt(", "LimGr(", "SmartIns(", "DeepRay(", "Magnito("}) {
    for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
      const size_t from = at + name.size();
      size_t to = from;
      while (to < s.size() && s[to] >= '0' && s[to] <= '9') ++to;
      if (to > from && to < s.size() && s[to] == ')') s.replace(from, to - from, "N");
    }
  }
  return s;
}

std::string Report(const char* block, const char* frag, const char* solid, const char* mem) {
  return std::string("\nBlock: ") + block + "m, Frag: " + frag + ", Solid: " + solid + "\nMemory usage: " + mem + "Mb";
}

// The percentage drawn at the start of the line; p as "%3.0f" prints it.
std::string Pct(const char* p) { return std::string("\r") + p + "%"; }

// The status line's file name: five columns cleared for the percentage, the
// bare name, two spaces, and what a longer name left wiped with spaces and
// backspaces. Genius mode starts the name in column 0 and draws no
// percentage; the other modes redraw it (pct).
std::string StatusName(const std::string& name, const char* pct) {
  const int pad = 30 - static_cast<int>(name.size());
  std::string s = "\r     ";
  if (!pct) s += "\r";
  s += name + "  ";
  if (pad > 0) s += std::string(static_cast<size_t>(pad), ' ') + std::string(static_cast<size_t>(pad), '\b');
  if (pct) s += Pct(pct);
  return s;
}
std::string GeniusName(const std::string& name) { return StatusName(name, nullptr); }
const std::string kThinking = GeniusName(":thinking...");

// One run whose console output is known to the byte: the tree, the switch
// argument (mode part; "-i<level>" is added), and what compression at a
// level and extraction print.
struct ExactCase {
  const char* name;
  std::string sw;
  std::vector<TreeEntry> tree;
  std::string (*packed)(int level);
  std::string (*restored)();
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// ---- Non-solid, blocks of 4 KiB ----------------------------------------------
// a.txt is cut into blocks of 4096, 4096 and 1808 bytes, so its percentage
// climbs; z.bin has zero bytes among its first 200 and goes through the
// fragmentator ("f"); e.h is empty and codes only the end block.
const std::vector<TreeEntry> kPlainTree = {
    {"a.txt", Text(10000, 1)},
    {"d/b.c", Text(500, 2)},
    {"e.h", ""},
    {"z.bin", std::string(20, 'z') + std::string(280, '\0')},
};

std::string PlainPacked(int level) {
  const auto entry = [&](const std::string& name) { return level >= 1 ? "\n     " + name + " |" : ""; };
  const std::string time = level >= 1 ? kTime : "";
  std::string s = kBanner + Report("0", "Auto", "No", "0");
  // The percentage is relative to the files met so far: 10000 bytes here.
  s += entry("a.txt") + kEnc + Pct(" 41") + kEnc + Pct(" 82") + kEnc + Pct("100") + Pct("100") + time;
  s += entry("d") + (level >= 1 ? "[dir] " : "");
  s += entry("d\\b.c") + kEnc + Pct("100") + Pct("100") + time;
  s += entry("e.h") + Pct("100") + time;
  s += entry("z.bin") + "f" + kEnc + Pct("100") + Pct("100") + time;
  if (level >= 2) s += kStats;
  return s + kTotal;
}

// Extraction always reports at level 1; with nothing expected (total 0) the
// percentage reads 100 once bytes were restored.
std::string PlainRestored() {
  std::string s = kBanner + Report("0", "Auto", "No", "0");
  s += "\n     a.txt |" + kDec + Pct("100") + kDec + Pct("100") + kDec + Pct("100") + kEndDec + kTime;
  s += "\n     d |[dir] ";
  s += "\n     d\\b.c |" + kDec + Pct("100") + kEndDec + kTime;
  s += "\n     e.h |" + kEndDec + kTime;
  s += "\n     z.bin |" + kDec + Pct("100") + kEndDec + kTime;
  return s + kTotal;
}

// ---- Smart solid mode, default block ------------------------------------------
// The list holds the files sorted by extension: b.c, c.h, a.txt. Its records
// (7 fixed bytes and the path) are 13 + 17 + 15 = 45 bytes, shown against the
// 1700 bytes of the files; then the count starts again from 0 and all files
// go into one block.
const std::vector<TreeEntry> kSolidTree = {
    {"a.txt", Text(1000, 3)},
    {"b.c", Text(500, 4)},
    {"sub/c.h", Text(200, 5)},
};

std::string SmartPacked(int level) {
  std::string s = kBanner + Report("4", "No", "Smart", "20") + kScanning;
  if (level >= 2) s += "\nFiles: 3, Total size: 0Mb";
  s += kEnc + Pct("  3") + Pct("  3");
  s += StatusName("b.c", "  0") + StatusName("c.h", "  0") + StatusName("a.txt", "  0");
  s += kEnc + Pct("100") + Pct("100");
  if (level >= 2) s += kStats;
  return s + kTotal;
}

// Names appear as their first bytes are due: b.c before the block is
// decoded, the others while its bytes are handed out.
std::string SmartRestored() {
  std::string s = kBanner + Report("4", "No", "Smart", "20") + "\n";
  s += kDec + Pct("  3") + kEndDec;
  s += StatusName("b.c", "  0") + kDec + StatusName("c.h", "  0") + StatusName("a.txt", "  0") + Pct("100");
  return s + kTotal;
}

// ---- Genius mode, default block -----------------------------------------------
// The fragments of a.txt and b.c share one signature (every byte in one
// class) and form one group, ordered by file index (b.c 0, m.dat 1, a.txt 2
// after sorting by extension); m.dat, three quarters 'a' and a quarter zero
// bytes, lies at distance 5 from them and is a group of its own. Each
// group shows its last entry's name; the subdirectory comes first.
const std::vector<TreeEntry> kGeniusTree = {
    {"a.txt", std::string(1000, 'a')},
    {"b.c", std::string(500, 'b')},
    {"m.dat", std::string(300, 'a') + std::string(100, '\0')},
    {"sub/c.h", std::string(200, 'c')},
};

std::string GeniusPacked(int level) {
  std::string s = kBanner + Report("4", "No", "Genius", "20");
  s += kThinking + GeniusName("c.h") + kEnc;
  s += kThinking + GeniusName("a.txt") + kEnc + GeniusName("m.dat") + kEnc;
  if (level >= 2) s += kStats;
  return s + kTotal;
}

std::string GeniusRestored() {
  std::string s = kBanner + Report("4", "No", "Genius", "20") + "\n";
  s += GeniusName("c.h") + kDec;
  s += GeniusName("b.c") + kDec + GeniusName("a.txt");
  s += GeniusName("m.dat") + kDec;
  return s + kTotal;
}

class ExactOutput : public testing::TestWithParam<ExactCase> {};

// Every level prints what the level table lets through; the archive does not
// remember the level, so extraction prints the same whatever it was.
TEST_P(ExactOutput, EveryLevelByteForByte) {
  const ExactCase& c = GetParam();
  for (int level = 0; level <= 2; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    ScratchDir box;
    e2e::WriteTree(box / "src", c.tree);
    const e2e::Result packed = e2e::Run(e2e::kZelk, {"c", c.sw + "i" + std::to_string(level), "../a.zlk", "*"}, box / "src");
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(Out(packed.out), c.packed(level));

    std::filesystem::create_directory(box / "out");
    const e2e::Result restored = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "out");
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(Out(restored.out), c.restored());
    e2e::RemoveScratchFiles(box / "out");
    EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
  }
}

// The configuration with assertions prints its line first, before the block
// and memory lines, and otherwise the same.
TEST_P(ExactOutput, AssertionsLineComesFirst) {
  const ExactCase& c = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", c.tree);
  const e2e::Result packed = e2e::Run(e2e::kZelkAssert, {"c", c.sw + "i1", "../a.zlk", "*"}, box / "src");
  EXPECT_EQ(packed.status, 0) << packed.err;
  std::string want = c.packed(1);
  EXPECT_EQ(Out(packed.out), want.insert(kBanner.size(), kAssertions));

  std::filesystem::create_directory(box / "out");
  const e2e::Result restored = e2e::Run(e2e::kZelkAssert, {"x", "../a.zlk"}, box / "out");
  EXPECT_EQ(restored.status, 0) << restored.err;
  want = c.restored();
  EXPECT_EQ(Out(restored.out), want.insert(kBanner.size(), kAssertions));
}

INSTANTIATE_TEST_SUITE_P(Modes, ExactOutput,
                         testing::Values(ExactCase{"NonSolid", "-b4k", kPlainTree, PlainPacked, PlainRestored},
                                         ExactCase{"Smart", "-s1", kSolidTree, SmartPacked, SmartRestored},
                                         ExactCase{"Genius", "-s3", kGeniusTree, GeniusPacked, GeniusRestored}),
                         [](const testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

// ---- The block and memory lines -------------------------------------------------

struct ReportCase {
  const char* name;
  std::string sw;
  std::string report;  // the Block and Memory lines
  bool scanning;       // solid modes 1 and 2 announce the scan
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name << " (" << c.sw << ")"; }

class MemoryReport : public testing::TestWithParam<ReportCase> {};

// An archive of no mask: the banner, the two lines (after the assertions
// line in zelk-assert), and nothing else until the end.
TEST_P(MemoryReport, Lines) {
  const ReportCase& c = GetParam();
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    ScratchDir box;
    std::vector<std::string> args = {"c"};
    if (!c.sw.empty()) args.push_back(c.sw);
    args.push_back("a.zlk");
    const e2e::Result r = box.Run(exe, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = kBanner + (exe == e2e::kZelkAssert ? kAssertions : "") + c.report +
                             (c.scanning ? kScanning : "");
    const std::string out = Out(r.out);
    EXPECT_TRUE(out.starts_with(head)) << out;
    EXPECT_TRUE(out.ends_with(kTotal)) << out;
    EXPECT_EQ(e2e::CountOf(out, "ASSERTIONS"), exe == e2e::kZelkAssert ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, MemoryReport,
    testing::Values(ReportCase{"Defaults", "", Report("4", "Auto", "No", "20"), false},
                    // One MiB: 1 and 5. Anything below one MiB shows 0.
                    ReportCase{"OneMebibyte", "-b1m", Report("1", "Auto", "No", "5"), false},
                    ReportCase{"JustBelowOneMebibyte", "-b1023k", Report("0", "Auto", "No", "5"), false},
                    ReportCase{"FourKibibytes", "-b4k", Report("0", "Auto", "No", "0"), false},
                    ReportCase{"EightMebibytes", "-b8m", Report("8", "Auto", "No", "40"), false},
                    ReportCase{"FragOff", "-f0", Report("4", "No", "No", "20"), false},
                    ReportCase{"FragForced", "-f2", Report("4", "Force", "No", "20"), false},
                    // The solid modes switch the fragmentator off.
                    ReportCase{"Smart", "-f2s1", Report("4", "No", "Smart", "20"), true},
                    ReportCase{"Direct", "-s2", Report("4", "No", "Bull", "20"), true},
                    ReportCase{"Genius", "-s3b1m", Report("1", "No", "Genius", "5"), false}),
    [](const testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

// ---- Extraction reports the modes the flag byte can tell -------------------------

struct FlagReportCase {
  const char* name;
  std::string sw;
  std::string report;  // what extraction prints
};
void PrintTo(const FlagReportCase& c, std::ostream* os) { *os << c.name << " (" << c.sw << ")"; }

class ExtractionReport : public testing::TestWithParam<FlagReportCase> {};

TEST_P(ExtractionReport, FromFlagByte) {
  const FlagReportCase& c = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", {{"a.txt", Text(3000, 7)}});
  const e2e::Result packed = e2e::Run(e2e::kZelk, {"c", c.sw, "../a.zlk", "*"}, box / "src");
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::filesystem::create_directory(box / "out");
  const e2e::Result restored = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "out");
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_TRUE(Out(restored.out).starts_with(kBanner + c.report)) << restored.out;
  EXPECT_EQ(e2e::ReadFile(box / "out/a.txt"), Text(3000, 7));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ExtractionReport,
    testing::Values(FlagReportCase{"Auto", "-f1", Report("4", "Auto", "No", "20")},
                    // The flag byte tells only "fragmentator on".
                    FlagReportCase{"ForceReadsAuto", "-f2", Report("4", "Auto", "No", "20")},
                    FlagReportCase{"Off", "-f0", Report("4", "No", "No", "20")},
                    FlagReportCase{"Smart", "-s1", Report("4", "No", "Smart", "20")},
                    // Direct and smart archives share one layout.
                    FlagReportCase{"DirectReadsSmart", "-s2", Report("4", "No", "Smart", "20")},
                    FlagReportCase{"Genius", "-s3", Report("4", "No", "Genius", "20")},
                    FlagReportCase{"SmallBlock", "-s3b64k", Report("0", "No", "Genius", "0")},
                    FlagReportCase{"OneMebibyte", "-rb1m", Report("1", "Auto", "No", "5")}),
    [](const testing::TestParamInfo<FlagReportCase>& i) { return std::string(i.param.name); });

// ---- What each level lets through, in every mode ---------------------------------

struct LevelCase {
  const char* name;
  std::string mode;        // mode part of the switch argument
  std::string denyLine;    // how the unreadable file is reported
  std::string entryLine;   // how a.txt shows up at levels 1 and 2 ("" none)
  bool filesLine;          // solid modes 1 and 2 count the files at level 2
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class Levels : public testing::TestWithParam<LevelCase> {};

// A tree with a file that cannot be read (a dangling link: opening it fails
// for root too): its report and the entry lines need level 1, the
// statistics level 2; the failure sets status 1 at every level.
TEST_P(Levels, WhatEachLevelPrints) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a dangling link");
  const LevelCase& c = GetParam();
  for (int level = 0; level <= 2; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    ScratchDir box;
    e2e::WriteTree(box / "src", {{"a.txt", Text(700, 9)}, {"sub/b.c", Text(300, 10)}});
    std::filesystem::create_symlink("nowhere", box / "src/gone.txt");
    const e2e::Result r =
        e2e::Run(e2e::kZelk, {"c", "-" + c.mode + "i" + std::to_string(level), "../a.zlk", "*"}, box / "src");
    const std::string out = Out(r.out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(out.starts_with(kBanner + "\nBlock: ")) << out;
    EXPECT_EQ(e2e::CountOf(out, c.denyLine), level >= 1 ? 1u : 0u) << out;
    EXPECT_EQ(e2e::CountOf(out, "[deny]"), level >= 1 ? 1u : 0u) << out;
    if (!c.entryLine.empty()) {
      EXPECT_EQ(e2e::CountOf(out, c.entryLine), level >= 1 ? 1u : 0u) << out;
      EXPECT_EQ(e2e::CountOf(out, "[dir] "), level >= 1 ? 1u : 0u) << out;
      EXPECT_EQ(e2e::CountOf(out, kTime), level >= 1 ? 2u : 0u) << out;
    }
    EXPECT_EQ(e2e::CountOf(out, "\nFiles: 2, Total size: 0Mb"), c.filesLine && level >= 2 ? 1u : 0u) << out;
    EXPECT_EQ(e2e::CountOf(out, kStats + kTotal), level >= 2 ? 1u : 0u) << out;
    EXPECT_TRUE(out.ends_with(kTotal)) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Levels,
    testing::Values(LevelCase{"NonSolid", "", "\n     gone.txt |[deny] ", "\n     a.txt |", false},
                    LevelCase{"Smart", "s1", "     gone.txt |[deny] \n", "", true},
                    LevelCase{"Direct", "s2", "     gone.txt |[deny] \n", "", true},
                    LevelCase{"Genius", "s3", "     gone.txt |[deny] \n", "", false}),
    [](const testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

}  // namespace
