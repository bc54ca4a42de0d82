// The archive header: what compression writes, when it asks before
// overwriting, and how extraction refuses what is not an archive.
#include <gtest/gtest.h>

#include <ostream>

#include "harness.h"

namespace {

using e2e::ScratchDir;

const std::string kBanner = "Zelk v0.47\nAdvanced command line BWT-DC compressor";
const std::string kTotal = "\nTotal time: Nms\n";
using e2e::kEmptyArchive;
const std::string kQuestion = "\nFile 'a.zlk' is not an archive.\nAre you sure want to rewrite it?[y|n] ";

const std::vector<std::string> kBoth = {e2e::kZelk, e2e::kZelkAssert};

std::string Out(const e2e::Result& r) { return e2e::StripAssertionsLine(e2e::MaskTimes(r.out)); }

TEST(Header, NoMaskGivesHeaderAndZeroCount) {
  for (const std::string& exe : kBoth) {
    SCOPED_TRACE(exe);
    ScratchDir box;
    const e2e::Result r = box.Run(exe, {"c", "a.zlk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::ReadFile(box / "a.zlk"), kEmptyArchive);
  }
}

// Switch argument -> mode flag byte.
struct FlagCase {
  const char* name;
  std::string sw;
  int flags;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name << " (" << c.sw << ")"; }

class ModeFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(ModeFlags, Recorded) {
  ScratchDir box;
  const e2e::Result r = box.Run(e2e::kZelk, {"c", GetParam().sw, "a.zlk"});
  EXPECT_EQ(r.status, 0) << r.err;
  const e2e::ArchiveHeader h = e2e::ReadArchiveHeader(box / "a.zlk");
  ASSERT_TRUE(h.present && h.signature);
  EXPECT_EQ(h.flags, GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(Switches, ModeFlags,
                         testing::Values(FlagCase{"Defaults", "-i1", 0x03}, FlagCase{"Reverse", "-r", 0x02},
                                         FlagCase{"FragDisabled", "-f0", 0x01}, FlagCase{"FragForced", "-f2", 0x03},
                                         FlagCase{"ReverseNoFrag", "-rf0", 0x00}, FlagCase{"Smart", "-s1", 0x05},
                                         FlagCase{"Direct", "-s2", 0x05}, FlagCase{"Genius", "-s3", 0x0D},
                                         FlagCase{"GeniusReverse", "-rs3", 0x0C}, FlagCase{"SolidOff", "-s0", 0x03}),
                         [](const testing::TestParamInfo<FlagCase>& i) { return std::string(i.param.name); });

// Compressing onto a file that is already there.
struct OverwriteCase {
  const char* name;
  std::string old;    // content of a.zlk before the run
  std::string input;  // standard input
  bool asks;          // the question is printed
  bool rewrites;      // a.zlk holds a new archive afterwards
  int status = 0;
};
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class Overwrite : public testing::TestWithParam<OverwriteCase> {};

TEST_P(Overwrite, AsksOnlyForNonArchives) {
  const OverwriteCase& c = GetParam();
  ScratchDir box;
  e2e::WriteFile(box / "a.zlk", c.old);
  e2e::WriteFile(box / "f", "stored");
  const e2e::Result r = box.Run(e2e::kZelk, {"c", "a.zlk", "f"}, c.input);
  const std::string out = Out(r);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.asks && !c.rewrites) {
    // Declining ends through the fatal exit with an empty message.
    EXPECT_EQ(out, kBanner + kQuestion);
  } else {
    EXPECT_EQ(out.starts_with(kBanner + kQuestion), c.asks) << out;
    EXPECT_EQ(out.find("is not an archive") != std::string::npos, c.asks) << out;
    EXPECT_TRUE(out.ends_with(kTotal)) << out;
  }
  const std::string now = e2e::ReadFile(box / "a.zlk");
  if (c.rewrites) {
    EXPECT_TRUE(now.starts_with("!zelk") && now != c.old) << now;
  } else {
    EXPECT_EQ(now, c.old);
  }
}

const std::string kNotArchive = "hello, world\n";

INSTANTIATE_TEST_SUITE_P(
    Files, Overwrite,
    testing::Values(
        // An archive (a longer one is cut to the new length), an empty file:
        // rewritten without a question.
        OverwriteCase{"Archive", kEmptyArchive + std::string(40, 'x'), "", false, true},
        OverwriteCase{"SignatureOnly", "!zelk", "", false, true}, OverwriteCase{"EmptyFile", "", "", false, true},
        // Any other file is asked about; only "y" rewrites, and no answer at
        // all (input at its end) is not a "no": status 1.
        OverwriteCase{"FourBytesNoInput", "abcd", "", true, false, 1},
        OverwriteCase{"OneByteNoInput", "a", "", true, false, 1},
        OverwriteCase{"FourBytesAnswerY", "abcd", "y\n", true, true},
        OverwriteCase{"FiveBytesNoInput", "abcde", "", true, false, 1},
        OverwriteCase{"NoInput", kNotArchive, "", true, false, 1},
        OverwriteCase{"AnswerN", kNotArchive, "n\n", true, false},
        OverwriteCase{"AnswerUpperY", kNotArchive, "Y\n", true, false},
        OverwriteCase{"AnswerSpaceY", kNotArchive, " y\n", true, false},
        OverwriteCase{"AnswerNewline", kNotArchive, "\n", true, false},
        OverwriteCase{"SignatureCaseDiffers", "!ZELK\x03\x00\x00\x40\x00\x00\x00", "n\n", true, false},
        OverwriteCase{"AnswerY", kNotArchive, "y\n", true, true},
        OverwriteCase{"AnswerYWithoutNewline", kNotArchive, "y", true, true}),
    [](const testing::TestParamInfo<OverwriteCase>& i) { return std::string(i.param.name); });

// The question waits for its answer; a "no" ends the run at once while
// standard input is still open.
TEST(Overwrite, AnswerEndsTheRunWhileInputStaysOpen) {
  ScratchDir box;
  e2e::WriteFile(box / "a.zlk", kNotArchive);
  e2e::WriteFile(box / "f", "stored");
  e2e::Child zelk(e2e::kZelk, {"c", "a.zlk", "f"}, box.path());
  ASSERT_TRUE(zelk.WaitForOutput("[y|n] ", e2e::kRunTimeoutMs));
  EXPECT_FALSE(zelk.WaitForEnd(300)) << "the question did not wait for an answer";
  zelk.Send("n\n");
  EXPECT_TRUE(zelk.WaitForEnd(e2e::kRunTimeoutMs));
  const e2e::Result r = zelk.Finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::ReadFile(box / "a.zlk"), kNotArchive);
}

// Extracting from what is not a readable archive.
struct OpenCase {
  const char* name;
  std::vector<e2e::TreeEntry> setup;  // what a.zlk is, if anything
  int status;
  std::string message;  // what the output ends with
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenArchive : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenArchive, Refused) {
  const OpenCase& c = GetParam();
  ScratchDir box;
  e2e::WriteTree(box.path(), c.setup);
  const e2e::Result r = box.Run(e2e::kZelk, {"x", "a.zlk"});
  const std::string out = Out(r);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(out.starts_with(kBanner)) << out;
  EXPECT_TRUE(out.ends_with(c.message)) << out;
  // Nothing was restored beside the archive.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(box.path())) entries += e.path().filename() != ".null";
  EXPECT_EQ(entries, c.setup.size());
}

const std::string kCantOpen = "\nCan't open input!";
const std::string kBadSignature = "\nInvalid signature!";
const std::string kDamaged = "\nDamaged archive!";

INSTANTIATE_TEST_SUITE_P(
    Files, OpenArchive,
    testing::Values(OpenCase{"Missing", {}, 254, kBanner + kCantOpen},
                    OpenCase{"Directory", {{"a.zlk/", ""}}, 254, kBanner + kCantOpen},
                    OpenCase{"EmptyFile", {{"a.zlk", ""}}, 254, kBanner + kBadSignature},
                    OpenCase{"FourBytes", {{"a.zlk", "!zel"}}, 254, kBanner + kBadSignature},
                    OpenCase{"WrongSignature", {{"a.zlk", "!zelK" + kEmptyArchive.substr(5)}}, 254,
                             kBanner + kBadSignature},
                    OpenCase{"NotAnArchive", {{"a.zlk", kNotArchive}}, 254, kBanner + kBadSignature},
                    // A header cut short, or holding a block size that no
                    // compression writes, is a damaged archive.
                    OpenCase{"SignatureOnly", {{"a.zlk", "!zelk"}}, 251, kDamaged},
                    OpenCase{"BlockCutShort", {{"a.zlk", kEmptyArchive.substr(0, 8)}}, 251, kDamaged},
                    OpenCase{"CountMissing", {{"a.zlk", kEmptyArchive.substr(0, 10)}}, 251, kDamaged},
                    OpenCase{"BlockZero", {{"a.zlk", std::string("!zelk\x03\0\0\0\0\0\0", 12)}}, 251, kDamaged},
                    OpenCase{"BlockTooLarge", {{"a.zlk", std::string("!zelk\x03\x01\0\0\x40\0\0", 12)}}, 251, kDamaged},
                    OpenCase{"BlockNegative", {{"a.zlk", std::string("!zelk\x03\0\0\0\x80\0\0", 12)}}, 251, kDamaged},
                    // Sound archives: nothing to restore, a clean end.
                    OpenCase{"NothingStored", {{"a.zlk", kEmptyArchive}}, 0, kTotal},
                    OpenCase{"UnusedFlagBits", {{"a.zlk", "!zelk\xF3" + kEmptyArchive.substr(6)}}, 0, kTotal}),
    [](const testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

}  // namespace
