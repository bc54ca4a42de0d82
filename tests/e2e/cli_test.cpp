// The command line as data: arguments, expected standard output, expected
// exit status, and for compression the block size and mode flags that the
// archive header records. Every case runs in a scratch directory of its own
// with empty standard input, once with each executable.
#include <gtest/gtest.h>

#include <ostream>

#include "harness.h"

namespace {

using e2e::ScratchDir;

const std::string kBanner = "Zelk v0.47\nAdvanced command line BWT-DC compressor";
const std::string kUsage =
    "\nzelk <c|x> [-switches] <arch> [<mask1> ...]\n\tc - Compress, x - eXtract\nzelk <l|t> <arch>\n\tl - List, t - "
    "Test (decode everything, write nothing)\n\tmasks after <arch> choose the entries x, l and t act on\n"
    "zelk x -O <arch> [<mask1> ...]\n\t-O - the restored files' bytes to standard output\n"
    "\t<arch> '-': standard output (c) or input (x, l, t); mask '-': standard input as file \"stdin\"\n"
    "Switches:\n\t'bSize' set block size "
    "(like b4m or b4096k)\n\t'r' reverse sorting order\n\t'f<0|1|2>' disable/auto/force fragmantator\n\t"
    "'s<0|1|2|3>' disable/smart/direct/genius solid\n\t'i<0|1|2>' silent/normal/verbose info\nMemory: 5*block, "
    "Default sw: -b4mf1i1";
const std::string kTotal = "\nTotal time: Nms\n";
// A non-solid archive that holds nothing: header (defaults) and N = 0.
using e2e::kEmptyArchive;

constexpr uint32_t kDefaultBlock = 4194304;

enum class Match {
  kExact,     // standard output is exactly out
  kContains,  // out appears in it (the run also prints lines that grow with the program)
};

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  Match match = Match::kExact;
  // Compression: the archive and the header fields it must record
  // (block 0 and flags -1: not checked).
  std::string archive = "";
  uint32_t block = 0;
  int flags = -1;
  std::vector<e2e::TreeEntry> setup = {};  // written before the run
  std::string absent = "";                 // must not exist after the run
};

void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.name << ": zelk";
  for (const std::string& a : c.args) *os << " '" << a << "'";
}

size_t CountOf(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class Cli : public testing::TestWithParam<CliCase> {};

TEST_P(Cli, Runs) {
  const CliCase& c = GetParam();
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    ScratchDir box;
    e2e::WriteTree(box.path(), c.setup);
    const e2e::Result r = box.Run(exe, c.args);
    const std::string out = e2e::StripAssertionsLine(e2e::MaskTimes(r.out));

    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.match == Match::kExact) {
      EXPECT_EQ(out, c.out);
    } else {
      // Every run starts with the banner; a run that completes ends with the
      // total time.
      EXPECT_TRUE(out.starts_with(kBanner)) << out;
      if (c.status == 0 || c.status == 1) {
        EXPECT_TRUE(out.ends_with(kTotal)) << out;
      }
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
    // No notice for a switch letter beyond those expected.
    EXPECT_EQ(CountOf(out, "Invalid flag"), CountOf(c.out, "Invalid flag")) << out;

    if (!c.archive.empty()) {
      const e2e::ArchiveHeader h = e2e::ReadArchiveHeader(box / c.archive);
      ASSERT_TRUE(h.present && h.signature) << c.archive;
      if (c.block != 0) {
        EXPECT_EQ(h.block, c.block);
      }
      if (c.flags >= 0) {
        EXPECT_EQ(h.flags, c.flags);
      }
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(std::filesystem::exists(box / c.absent)) << c.absent;
    }
  }
}

// A compression of no mask with the switch argument sw: archive a.zlk must
// record block and flags.
CliCase Compress(const char* name, const std::string& sw, uint32_t block, int flags = -1, const std::string& out = "") {
  return CliCase{name, {"c", sw, "a.zlk"}, 0, out, Match::kContains, "a.zlk", block, flags};
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Cli,
    testing::Values(
        // Fewer than two arguments: banner, usage, wait, status -1.
        CliCase{"NoArgument", {}, 255, kBanner + kUsage},
        CliCase{"Help", {"-h"}, 0, kBanner + kUsage + "\n"},
        CliCase{"LongHelp", {"--help"}, 0, kBanner + kUsage + "\n"},
        CliCase{"OnlyCompressWord", {"c"}, 255, kBanner + kUsage},
        CliCase{"OnlyExtractWord", {"x"}, 255, kBanner + kUsage},
        CliCase{"OnlySwitchLikeWord", {"-b8m"}, 255, kBanner + kUsage},
        // Neither c nor x: a usage error, as with no argument; nothing is
        // created.
        CliCase{"OtherCommand", {"a", "a.zlk"}, 255, kBanner + kUsage, Match::kExact, "", 0, -1, {}, "a.zlk"},
        CliCase{"UpperCaseC", {"C", "a.zlk"}, 255, kBanner + kUsage, Match::kExact, "", 0, -1, {}, "a.zlk"},
        CliCase{"EmptyCommand", {"", "a.zlk"}, 255, kBanner + kUsage, Match::kExact, "", 0, -1, {}, "a.zlk"},
        // Only the first character of the command word counts.
        CliCase{"CompressWord", {"compress", "a.zlk"}, 0, "", Match::kContains, "a.zlk", kDefaultBlock, 0x03},
        CliCase{"XtractWord", {"xtract", "a.zlk"}, 0, "", Match::kContains, "", 0, -1, {{"a.zlk", kEmptyArchive}}},
        // Every argument that begins with '-' before the archive name is a
        // switch argument: arch is the archive (smart solid), files a mask.
        CliCase{"SeveralSwitchArguments",
                {"c", "-b8m", "-s1", "arch", "files"},
                1,
                "\nNo match: files",
                Match::kContains,
                "arch",
                8388608,
                0x05,
                {},
                "-s1"},
        // "--" ends them; a name that begins with '-' stands after it.
        CliCase{"ArchiveAfterDoubleDash",
                {"c", "-s1", "--", "-i0", "f"},
                0,
                "",
                Match::kContains,
                "-i0",
                kDefaultBlock,
                0x05,
                {{"f", "x"}}},
        // A mask that matches nothing is named; the run ends with status 1.
        CliCase{"SwitchAfterArchiveIsMask", {"c", "a.zlk", "-r"}, 1, "\nNo match: -r", Match::kContains, "a.zlk",
                kDefaultBlock, 0x03},
        // Extraction takes no switch: each is named, and the archive name
        // is the argument after them ("--" or "./" for a name with '-').
        CliCase{"ExtractSwitchNamed", {"x", "-i2"}, 254, kBanner + "\nInvalid flag: -i2\nCan't open input!"},
        CliCase{"ExtractSwitchBeforeArchive", {"x", "-i2", "a.zlk"}, 0, "\nInvalid flag: -i2", Match::kContains, "",
                0, -1, {{"a.zlk", kEmptyArchive}}},
        CliCase{"ExtractArchiveAfterDoubleDash", {"x", "--", "-i2"}, 0, "", Match::kContains, "", 0, -1,
                {{"-i2", kEmptyArchive}}},
        // No archive name, or one that cannot be created.
        CliCase{"SwitchesWithoutArchive", {"c", "-b8m"}, 254, kBanner + "\nCan't create output!"},
        CliCase{"NoticeThenNoArchive", {"c", "-q"}, 254, kBanner + "\nInvalid flag: -q\nCan't create output!"},
        CliCase{"EmptyArchiveName", {"c", ""}, 254, kBanner + "\nCan't create output!"},
        CliCase{"ArchiveIsDirectory",
                {"c", "d"},
                254,
                kBanner + "\nCan't create output!",
                Match::kExact,
                "",
                0,
                -1,
                {{"d/", ""}}},
        CliCase{"ArchiveInMissingDirectory", {"c", "no/a.zlk"}, 254, kBanner + "\nCan't create output!"}),
    [](const testing::TestParamInfo<CliCase>& i) { return std::string(i.param.name); });

// The switch "b": digits, then exactly one unit character.
INSTANTIATE_TEST_SUITE_P(
    BlockSwitch, Cli,
    testing::Values(Compress("FourMega", "-b4m", 4194304), Compress("FourThousandKilo", "-b4096k", 4194304),
                    Compress("OneGiga", "-b1024m", 1073741824), Compress("ThreeKilo", "-b3k", 3072),
                    Compress("DigitsEndArgument", "-b4096", 4096), Compress("Smallest", "-b4", 4),
                    Compress("LargestInBytes", "-b1073741824", 1073741824), Compress("LeadingZeros", "-b0008m", 8388608),
                    // Units in either case.
                    Compress("UpperMega", "-b16M", 16777216), Compress("UpperKilo", "-b16K", 16384),
                    // Out of range: named as typed, and the run goes on with
                    // the default.
                    Compress("TooSmall", "-b3", kDefaultBlock, 0x03, "\nInvalid flag: -b3"),
                    Compress("Zero", "-b0", kDefaultBlock, 0x03, "\nInvalid flag: -b0"),
                    Compress("ZeroMega", "-b0m", kDefaultBlock, 0x03, "\nInvalid flag: -b0m"),
                    Compress("AboveOneGiga", "-b1025m", kDefaultBlock, 0x03, "\nInvalid flag: -b1025m"),
                    Compress("TwoGiga", "-b2048m", kDefaultBlock, 0x03, "\nInvalid flag: -b2048m"),
                    Compress("OneAboveLargest", "-b1073741825", kDefaultBlock, 0x03,
                             "\nInvalid flag: -b1073741825"),
                    // Digit strings past 32 bits (and past 64 bits) are out of
                    // range too; neither wraps to a small valid size.
                    Compress("WrapsTo32BitFour", "-b4294967300", kDefaultBlock, 0x03,
                             "\nInvalid flag: -b4294967300"),
                    Compress("WrapsTo64BitFour", "-b18446744073709551620", kDefaultBlock, 0x03,
                             "\nInvalid flag: -b18446744073709551620"),
                    Compress("NoDigits", "-bm", kDefaultBlock, 0x03, "\nInvalid flag: -bm"),
                    // A unit the program does not know is the next switch.
                    Compress("GigaIsNoUnit", "-b2g", kDefaultBlock, 0x03, "\nInvalid flag: -b2\nInvalid flag: -g"),
                    // A letter after the digits that is not a unit is the next
                    // switch.
                    Compress("LetterAfterDigits", "-b4096f2", 4096, 0x03),
                    Compress("SolidAfterDigits", "-b65536s1", 65536, 0x05),
                    Compress("UnitThenLetter", "-b8mr", 8388608, 0x02),
                    // A trailing b is named.
                    Compress("TrailingB", "-rb", kDefaultBlock, 0x02, "\nInvalid flag: -b")),
    [](const testing::TestParamInfo<CliCase>& i) { return std::string(i.param.name); });

// The other letters, as the header's mode flags show them.
INSTANTIATE_TEST_SUITE_P(
    LetterSwitches, Cli,
    testing::Values(Compress("Defaults", "--", kDefaultBlock, 0x03),
                    // Solid modes never use the fragmentator, whatever the order.
                    Compress("SolidThenForce", "-s1f2", kDefaultBlock, 0x05),
                    Compress("ForceThenSolid", "-f2s1", kDefaultBlock, 0x05),
                    Compress("FragValueOutOfRange", "-f5", kDefaultBlock, 0x03, "\nInvalid flag: -f5"),
                    Compress("SolidValueOutOfRange", "-s4", kDefaultBlock, 0x03, "\nInvalid flag: -s4"),
                    Compress("InfoValueOutOfRange", "-i3", kDefaultBlock, 0x03, "\nInvalid flag: -i3"),
                    Compress("UnknownLetter", "-q", kDefaultBlock, 0x03, "\nInvalid flag: -q"),
                    Compress("LettersAreCaseSensitive", "-R", kDefaultBlock, 0x03, "\nInvalid flag: -R"),
                    Compress("TwoUnknownLetters", "-qz", kDefaultBlock, 0x03, "\nInvalid flag: -q\nInvalid flag: -z"),
                    // A letter without its value is named.
                    Compress("TrailingI", "-ri", kDefaultBlock, 0x02, "\nInvalid flag: -i"),
                    Compress("TrailingF", "-rf", kDefaultBlock, 0x02, "\nInvalid flag: -f"),
                    Compress("TrailingS", "-rs", kDefaultBlock, 0x02, "\nInvalid flag: -s"),
                    Compress("ValueIsALetter", "-fr", kDefaultBlock, 0x02, "\nInvalid flag: -f"),
                    Compress("InfoLevels", "-i0i2", kDefaultBlock, 0x03)),
    [](const testing::TestParamInfo<CliCase>& i) { return std::string(i.param.name); });

// A terminal outlives the program: a fatal exit never waits there (only the
// Windows build's own console window does), and reads nothing.
TEST(FatalExit, NeverWaitsAtATerminal) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a terminal");
  ScratchDir box;
  e2e::Child zelk(e2e::kZelk, {}, box.path(), e2e::Input::kTerminal);
  EXPECT_TRUE(zelk.WaitForEnd(10000)) << "the fatal exit waited";
  const e2e::Result r = zelk.Finish();
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kBanner + kUsage);
}

// Nor does it anywhere else, and it reads nothing: a script's input stays
// the script's. Here a loop's input is shared with the failing run, and the
// reader after it still gets every line.
TEST(FatalExit, LeavesAScriptsInputAlone) {
  ScratchDir box;
  e2e::Child sh("/bin/sh", {"-c", "printf 'one\\ntwo\\n' | { \"$0\" x missing.zlk; echo; cat; }", e2e::kZelk},
                box.path());
  const e2e::Result r = sh.Finish(30000);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "\nCan't open input!\none\ntwo\n");
}

// Asking for help is not an error: the usage text and status 0, without
// waiting for standard input even while it stays open.
TEST(Help, EndsWithoutWaitingForInput) {
  for (const char* word : {"-h", "--help"}) {
    SCOPED_TRACE(word);
    ScratchDir box;
    e2e::Child zelk(e2e::kZelk, {word}, box.path());
    EXPECT_TRUE(zelk.WaitForEnd(e2e::kRunTimeoutMs)) << "the request waited for input";
    const e2e::Result r = zelk.Finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + kUsage + "\n");
  }
}

}  // namespace
