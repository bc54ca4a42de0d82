// Command lines as a careful user types them, each with the reading it had
// before (was) and the one it has now: what the run prints, its status, what
// its archive holds once restored, and what it leaves alone. Every row runs
// in a scratch directory of its own, with both executables.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "harness.h"

namespace {

using e2e::ScratchDir;
using e2e::TreeEntry;
namespace fs = std::filesystem;

// The tree every row starts from.
const std::vector<TreeEntry> kTree = {
    {"top.txt", "top"},
    {".dot", "dot-file"},
    {"dir/a.txt", "alpha"},
    {"dir/.hidden", "hidden"},
    {"dir/sub/b.txt", "beta"},
    {"real/r.txt", "behind a link"},
};
// kTree as restored from a mask that names dir (or "dir/").
const std::vector<TreeEntry> kDir = {{"dir/a.txt", "alpha"}, {"dir/.hidden", "hidden"}, {"dir/sub/b.txt", "beta"}};

constexpr uint32_t kDefaultBlock = 4194304;

struct Reading {
  const char* name;
  const char* was;  // the earlier reading of the same line
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;  // each appears in standard output
  std::string err = "";          // appears in standard error ("": no "zelk:" line there)
  // The archive to restore, and the tree it must give ("" : none checked).
  std::string archive = "";
  std::vector<TreeEntry> holds = {};
  uint32_t block = 0;  // the block size its header records (0: not checked)
  std::vector<TreeEntry> setup = {};  // written before the run, beside kTree
  std::string input = "";             // standard input
  // A file set up before the run that must keep its content.
  std::string kept = "";
  std::vector<std::pair<std::string, std::string>> links = {};  // link -> target
  std::string absent = "";  // must not exist after the run
};

void PrintTo(const Reading& r, std::ostream* os) {
  *os << r.name << ": zelk";
  for (const std::string& a : r.args) *os << " '" << a << "'";
  *os << " (was: " << r.was << ")";
}

class Readings : public testing::TestWithParam<Reading> {};

TEST_P(Readings, AsTyped) {
  const Reading& c = GetParam();
  if (!c.links.empty()) SKIP_POSIX_FIXTURE_UNDER_WINDOWS("symbolic links");
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    ScratchDir box;
    e2e::WriteTree(box.path(), kTree);
    e2e::WriteTree(box.path(), c.setup);
    for (const auto& [link, target] : c.links) fs::create_directory_symlink(target, box / link);
    std::string keptData;
    if (!c.kept.empty()) keptData = e2e::ReadFile(box / c.kept);

    const e2e::Result r = e2e::Run(exe, c.args, box.path(), c.input);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& o : c.out) {
      EXPECT_NE(r.out.find(o), std::string::npos) << o << "\nin: " << r.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err.find("zelk: "), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    if (!c.kept.empty()) {
      EXPECT_EQ(e2e::ReadFile(box / c.kept), keptData) << c.kept;
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(box / c.absent))) << c.absent;
    }
    if (c.archive.empty()) continue;

    const e2e::ArchiveHeader h = e2e::ReadArchiveHeader(box / c.archive);
    ASSERT_TRUE(h.present && h.signature) << c.archive;
    if (c.block != 0) {
      EXPECT_EQ(h.block, c.block);
    }
    fs::create_directory(box / "restored");
    const e2e::Result x = e2e::Run(e2e::kZelk, {"x", "../" + c.archive}, box / "restored");
    EXPECT_EQ(x.status, 0) << x.out;
    e2e::RemoveScratchFiles(box / "restored");
    e2e::WriteTree(box / "want", c.holds);
    fs::create_directories(box / "want");
    EXPECT_EQ(e2e::CompareTrees(box / "want", box / "restored"), "");
  }
}

// The block size and the letters.
INSTANTIATE_TEST_SUITE_P(
    Switches, Readings,
    testing::Values(
        Reading{"UpperMega", "16-byte blocks, \"Block: 0m\"", {"c", "-b16M", "a.zlk", "top.txt"}, 0,
                {"\nBlock: 16m"}, "", "a.zlk", {{"top.txt", "top"}}, 16777216},
        Reading{"UpperKilo", "16-byte blocks", {"c", "-b16K", "a.zlk", "top.txt"}, 0, {}, "", "a.zlk",
                {{"top.txt", "top"}}, 16384},
        Reading{"SolidAfterDigits", "\"Invalid flag: -1\", not solid", {"c", "-b65536s1", "a.zlk", "dir"}, 0,
                {"Solid: Smart"}, "", "a.zlk", kDir, 65536},
        Reading{"GigaUnit", "the default block in silence", {"c", "-b2g", "a.zlk", "top.txt"}, 0,
                {"\nInvalid flag: -b2\nInvalid flag: -g"}, "", "a.zlk", {{"top.txt", "top"}}, kDefaultBlock},
        Reading{"AboveOneGiga", "the default block in silence", {"c", "-b1025m", "a.zlk", "top.txt"}, 0,
                {"\nInvalid flag: -b1025m"}, "", "a.zlk", {{"top.txt", "top"}}, kDefaultBlock},
        Reading{"ThreeBytes", "the default block in silence", {"c", "-b3", "a.zlk", "top.txt"}, 0,
                {"\nInvalid flag: -b3"}, "", "a.zlk", {{"top.txt", "top"}}, kDefaultBlock},
        Reading{"ZeroBytes", "the default block in silence", {"c", "-b0", "a.zlk", "top.txt"}, 0,
                {"\nInvalid flag: -b0"}, "", "a.zlk", {{"top.txt", "top"}}, kDefaultBlock},
        Reading{"SolidFour", "not solid, in silence", {"c", "-s4", "a.zlk", "top.txt"}, 0,
                {"\nInvalid flag: -s4", "Solid: No"}, "", "a.zlk", {{"top.txt", "top"}}},
        // Several switch arguments before the archive name.
        Reading{"SeveralSwitchArguments", "an archive named -i0, \"No match: out.zlk\"",
                {"c", "-s1", "-i0", "out.zlk", "dir"}, 0, {"Solid: Smart"}, "", "out.zlk", kDir, 0, {}, "", "",
                {}, "-i0"},
        Reading{"DashNameAfterDoubleDash", "an archive named --, -a.zlk a mask", {"c", "--", "-a.zlk", "top.txt"},
                0, {}, "", "-a.zlk", {{"top.txt", "top"}}},
        Reading{"DashNameWithPath", "the same", {"c", "./-a.zlk", "top.txt"}, 0, {}, "", "-a.zlk",
                {{"top.txt", "top"}}}),
    [](const testing::TestParamInfo<Reading>& i) { return std::string(i.param.name); });

// Masks: a trailing separator, ".", and masks that climb.
INSTANTIATE_TEST_SUITE_P(
    Masks, Readings,
    testing::Values(
        Reading{"TrailingSlash", "\"No match: dir/\"", {"c", "a.zlk", "dir/"}, 0, {}, "", "a.zlk", kDir},
        Reading{"TrailingBackslash", "\"No match\"", {"c", "a.zlk", "dir\\"}, 0, {}, "", "a.zlk", kDir},
        Reading{"TrailingSlashSolid", "\"No match\"", {"c", "-s1", "a.zlk", "dir/"}, 0, {}, "", "a.zlk", kDir},
        Reading{"TrailingSlashGenius", "\"No match: \"", {"c", "-s3", "a.zlk", "dir/"}, 0, {}, "", "a.zlk", kDir},
        Reading{"TrailingSlashOnAFile", "\"No match\"", {"c", "new.zlk", "top.txt/"}, 1, {"\nNo match: top.txt/"},
                "zelk: top.txt/: Not a directory", "new.zlk", {}},
        Reading{"Dot", "\"No match: .\"", {"c", "a.zlk", "."}, 0, {"a.zlk |[deny]"}, "", "a.zlk", kTree},
        Reading{"DotSlash", "\"No match: ./\"", {"c", "a.zlk", "./"}, 0, {}, "", "a.zlk", kTree},
        Reading{"DotGenius", "\"No match: .\"", {"c", "-s3", "a.zlk", "."}, 0, {}, "", "a.zlk", kTree},
        Reading{"DirectoryDot", "\"No match: dir/.\"", {"c", "a.zlk", "dir/."}, 0, {}, "", "a.zlk",
                {{"a.txt", "alpha"}, {".hidden", "hidden"}, {"sub/b.txt", "beta"}}},
        Reading{"Parent", "\"No match: ..\"", {"c", "a.zlk", ".."}, 1, {"\nLeft out, a mask that climbs: .."},
                "zelk: ..: ", "a.zlk", {}},
        Reading{"UnderParent", "the parent's x stored as x", {"c", "a.zlk", "../x", "top.txt"}, 1,
                {"\nLeft out, a mask that climbs: ../x"}, "zelk: ../x: ", "a.zlk", {{"top.txt", "top"}}},
        Reading{"ClimbsBack", "dir's parent's top.txt stored", {"c", "-s1", "a.zlk", "dir/../top.txt", "dir"}, 1,
                {"\nLeft out, a mask that climbs: dir/../top.txt"}, "zelk: dir/../top.txt: ", "a.zlk", kDir}),
    [](const testing::TestParamInfo<Reading>& i) { return std::string(i.param.name); });

// What stands at the archive's name.
const std::string kOldArchive = e2e::kEmptyArchive;
INSTANTIATE_TEST_SUITE_P(
    Overwrite, Readings,
    testing::Values(
        Reading{"NoMaskOverArchive", "replaced by an empty archive, status 0", {"c", "backup.zlk"}, 1, {},
                "zelk: backup.zlk: nothing to store", "", {}, 0, {{"backup.zlk", kOldArchive + "old entries"}}, "",
                "backup.zlk"},
        Reading{"TypoOverArchive", "replaced by an empty archive, status 1", {"c", "backup.zlk", "typo"}, 1,
                {"\nNo match: typo"}, "zelk: backup.zlk: nothing to store", "", {}, 0,
                {{"backup.zlk", kOldArchive + "old entries"}}, "", "backup.zlk"},
        Reading{"OnlyItselfOverArchive", "replaced by an empty archive", {"c", "backup.zlk", "backup.zlk"}, 1, {},
                "zelk: backup.zlk: nothing to store", "", {}, 0, {{"backup.zlk", kOldArchive + "old entries"}}, "",
                "backup.zlk"},
        Reading{"TypoOverText", "the question, then an empty archive", {"c", "notes.txt", "typo"}, 1,
                {"\nNo match: typo"}, "zelk: notes.txt: nothing to store", "", {}, 0, {{"notes.txt", "my notes"}},
                "y\n", "notes.txt"},
        // Where no file stood, an empty archive is made as before.
        Reading{"NoMaskNewArchive", "the same", {"c", "new.zlk"}, 0, {}, "", "new.zlk", {}},
        Reading{"TypoNewArchive", "the same", {"c", "new.zlk", "typo"}, 1, {"\nNo match: typo"},
                "zelk: typo: No such file or directory", "new.zlk", {}},
        // The question: no answer is not "no".
        Reading{"QuestionMeetsEndOfInput", "nothing written, status 0", {"c", "notes.txt", "dir"}, 1,
                {"\nFile 'notes.txt' is not an archive.\nAre you sure want to rewrite it?[y|n] "},
                "zelk: notes.txt: no answer", "", {}, 0, {{"notes.txt", "my notes"}}, "", "notes.txt"},
        Reading{"QuestionAnsweredNo", "the same", {"c", "notes.txt", "dir"}, 0, {"[y|n] "}, "", "", {}, 0,
                {{"notes.txt", "my notes"}}, "n\n", "notes.txt"},
        Reading{"QuestionAnsweredYes", "the same", {"c", "notes.txt", "dir"}, 0, {"[y|n] "}, "", "notes.txt", kDir,
                0, {{"notes.txt", "my notes"}}, "y\n"},
        Reading{"TinyFileAsked", "overwritten without the question", {"c", "tiny", "dir"}, 1,
                {"\nFile 'tiny' is not an archive."}, "zelk: tiny: no answer", "", {}, 0, {{"tiny", "ab"}}, "",
                "tiny"},
        Reading{"EmptyFileReplaced", "the same", {"c", "empty", "dir"}, 0, {}, "", "empty", kDir, 0,
                {{"empty", ""}}}),
    [](const testing::TestParamInfo<Reading>& i) { return std::string(i.param.name); });

// A link named on the command line is followed; links inside keep their rule.
INSTANTIATE_TEST_SUITE_P(
    Links, Readings,
    testing::Values(Reading{"NamedLink", "\"[deny]\", an empty archive, status 0", {"c", "a.zlk", "L"}, 0, {}, "",
                            "a.zlk", {{"L/r.txt", "behind a link"}}, 0, {}, "", "", {{"L", "real"}}},
                    Reading{"NamedLinkSlash", "\"No match\"", {"c", "a.zlk", "L/"}, 0, {}, "", "a.zlk",
                            {{"L/r.txt", "behind a link"}}, 0, {}, "", "", {{"L", "real"}}},
                    Reading{"NamedLinkGenius", "\"[deny]\"", {"c", "-s3", "a.zlk", "L"}, 0, {}, "", "a.zlk",
                            {{"L/r.txt", "behind a link"}}, 0, {}, "", "", {{"L", "real"}}},
                    Reading{"LinkInside", "the same", {"c", "a.zlk", "dir"}, 0, {"inner |[deny]"}, "", "a.zlk", kDir,
                            0, {}, "", "", {{"dir/inner", "../real"}}},
                    Reading{"LinkByWildcard", "the same", {"c", "a.zlk", "L*"}, 0, {"L |[deny]"}, "", "a.zlk", {},
                            0, {}, "", "", {{"L", "real"}}}),
    [](const testing::TestParamInfo<Reading>& i) { return std::string(i.param.name); });

// Reasons: each failure names its file and the system's words on standard
// error, one line each, beside the console text, which stays as it was.
struct Reason {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;  // standard output, exactly (times masked)
  std::string err;  // standard error, exactly
  std::vector<TreeEntry> setup = {};
};
void PrintTo(const Reason& r, std::ostream* os) {
  *os << r.name << ": zelk";
  for (const std::string& a : r.args) *os << " '" << a << "'";
}

const std::string kBanner = "Zelk v0.47\nAdvanced command line BWT-DC compressor";
const std::string kReport = "\nBlock: 4m, Frag: Auto, Solid: No\nMemory usage: 20Mb";

class Reasons : public testing::TestWithParam<Reason> {};

// Each reason line cut after the name it gives ("zelk: typo.zlk:"); a
// reason that names no file is kept whole.
std::string NamesOfReasons(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const size_t name = line.find(": ");
    const size_t why = name == std::string::npos ? name : line.find(": ", name + 2);
    out += (why == std::string::npos ? line : line.substr(0, why + 1)) + "\n";
  }
  return out;
}

TEST_P(Reasons, OnStandardError) {
  const Reason& c = GetParam();
  ScratchDir box;
  e2e::WriteTree(box.path(), c.setup);
  const e2e::Result r = box.Run(e2e::kZelk, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(e2e::MaskTimes(r.out), c.out);
  if (e2e::WindowsUnderTest()) {
    // The system's words are Windows's own there: each line names the same
    // file, with a reason of some words.
    EXPECT_EQ(NamesOfReasons(r.err), NamesOfReasons(c.err)) << r.err;
  } else {
    EXPECT_EQ(r.err, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Reasons,
    testing::Values(
        Reason{"Version", {"--version"}, 0, kBanner + "\n", ""},
        Reason{"MissingArchive", {"x", "typo.zlk"}, 254, kBanner + "\nCan't open input!",
               "zelk: typo.zlk: No such file or directory\n"},
        Reason{"ArchiveIsADirectory", {"t", "d"}, 254, kBanner + "\nCan't open input!", "zelk: d: Is a directory\n",
               {{"d/", ""}}},
        Reason{"NoArchiveName", {"x", "-i0"}, 254, kBanner + "\nInvalid flag: -i0\nCan't open input!",
               "zelk: no archive name was given\n"},
        Reason{"NotAnArchive", {"l", "notes.txt"}, 254, kBanner + "\nInvalid signature!",
               "zelk: notes.txt: not an archive of this program\n", {{"notes.txt", "my notes"}}},
        Reason{"CannotCreate", {"c", "no/a.zlk", "f"}, 254, kBanner + "\nCan't create output!",
               "zelk: no/a.zlk: No such file or directory\n", {{"f", "x"}}},
        Reason{"MasksMatchNothing", {"c", "a.zlk", "typo", "*.none", "f/"}, 1,
               kBanner + kReport + "\nNo match: typo\nNo match: *.none\nNo match: f/\nTotal time: Nms\n",
               "zelk: typo: No such file or directory\nzelk: *.none: matches nothing\nzelk: f/: Not a directory\n",
               {{"f", "x"}}}),
    [](const testing::TestParamInfo<Reason>& i) { return std::string(i.param.name); });

// Standard output and standard error into one file: each reason starts a
// line of its own there.
TEST(Reasons, OwnLineWhereBothStreamsMeet) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a shell's redirection");
  ScratchDir box;
  e2e::Child sh("/bin/sh", {"-c", "\"$0\" x typo.zlk 2>&1", e2e::kZelk}, box.path());
  const e2e::Result r = sh.Finish(30000);
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out, kBanner + "\nCan't open input!\nzelk: typo.zlk: No such file or directory\n");
}

// On a terminal the last line ends with a newline, so the shell's prompt
// starts on its own line; the fatal exit there neither waits nor reads.
TEST(Terminal, LastLineEnds) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a terminal");
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the program a terminal";
  struct Case {
    std::string command;
    std::string tail;  // how the output ends (the terminal turns "\n" into "\r\n")
  };
  const Case cases[] = {
      {"\"$0\"", "Default sw: -b4mf1i1\r\n"},
      {"\"$0\" x typo.zlk", "Can't open input!\r\nzelk: typo.zlk: No such file or directory\r\n"},
      {"\"$0\" c a.zlk f", "\r\nTotal time: Nms\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ScratchDir box;
    e2e::WriteFile(box / "f", "stored");
    const std::string inner = "exec " + c.command + " </dev/null";
    e2e::Child sh("/usr/bin/script", {"-qec", "sh -c '" + inner + "' " + e2e::kZelk, "/dev/null"}, box.path());
    const e2e::Result r = sh.Finish(30000);
    EXPECT_TRUE(e2e::MaskTimes(r.out).ends_with(c.tail)) << r.out;
  }
}

}  // namespace
