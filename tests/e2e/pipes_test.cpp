// zelk in a pipeline: the archive written to standard output ("-"), with
// every console line on standard error; the bytes are those of the same
// command writing a file, in every body form. A terminal never receives an
// archive, and a reader that quits early is reported.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "rng.h"

namespace {

namespace fs = std::filesystem;
using e2e::ScratchDir;
using e2e::TreeEntry;

const std::vector<TreeEntry> kTree = {
    {"a.txt", testsupport::WordText(30000, 1)},
    {"e", ""},
    {"ro.txt", testsupport::WordText(900, 2), true},
    {"sub/b.bin", testsupport::RandomString(70000, 3)},
    {"sub/deeper/c.txt", testsupport::WordText(100000, 4) + testsupport::RandomString(90000, 5)},
    {"sub/empty/", ""},
};

struct Form {
  const char* name;
  const char* sw;
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

const Form kForms[] = {
    {"Plain", "-b64k"}, {"Fragmented", "-b64kf2"}, {"Smart", "-b64ks1"}, {"Direct", "-b64ks2"}, {"Genius", "-b64ks3"},
};

// Runs a POSIX shell script in dir with the executable under test as $1.
e2e::Result Shell(const fs::path& dir, const std::string& script, const std::string& exe = e2e::kZelk) {
  return e2e::Run("/bin/sh", {"-c", script, "sh", exe}, dir);
}

class ToPipe : public testing::TestWithParam<Form> {};

// The archive on standard output is the file's, byte for byte; the console
// is the file run's, on standard error; standard output holds nothing else.
TEST_P(ToPipe, SameBytesAsAFileAndTheConsoleOnStandardError) {
  const Form& form = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    const e2e::Result file = e2e::Run(exe, {"c", form.sw, "../a.zlk", "*"}, box / "src");
    ASSERT_EQ(file.status, 0) << file.out;
    const e2e::Result pipe = e2e::Run(exe, {"c", form.sw, "-", "*"}, box / "src");
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_TRUE(pipe.out == e2e::ReadFile(box / "a.zlk")) << pipe.out.size() << " bytes on standard output";
    EXPECT_EQ(e2e::MaskTimes(pipe.err), e2e::MaskTimes(file.out));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, ToPipe, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Standard output redirected to a file inside the tree: the walk meets the
// archive being written and leaves it out, as it does a named archive.
TEST(ToPipe, AnArchiveRedirectedIntoTheTreeIsNotGathered) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a shell redirection");
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    ScratchDir box;
    e2e::WriteTree(box / "src", kTree);
    const e2e::Result r = Shell(box / "src", std::string("\"$1\" c ") + form.sw + " - '*' > out.zlk");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fs::rename(box / "src" / "out.zlk", box / "out.zlk");
    fs::create_directory(box / "x");
    const e2e::Result x = e2e::Run(e2e::kZelk, {"x", "../out.zlk"}, box / "x");
    ASSERT_EQ(x.status, 0) << x.out;
    e2e::RemoveScratchFiles(box / "x");
    EXPECT_EQ(e2e::CompareTrees(box / "src", box / "x"), "");
  }
}

// A terminal never receives an archive: refused before anything is
// written, with a usage-class status.
TEST(ToPipe, ATerminalIsRefused) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a pseudo-terminal through script(1)");
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  const e2e::Result r = e2e::Run("/usr/bin/script", {"-qec", e2e::kZelk + " c - '*'", "/dev/null"}, box / "src");
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("Can't write an archive to a terminal!"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("!zelk"), std::string::npos);
}

// A reader that quits early (head) ends the run with the write-error
// status and a message that says why, in every form.
TEST(ToPipe, AReaderThatQuitsIsReported) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a shell pipeline");
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  e2e::WriteFile(box / "src" / "big.bin", testsupport::RandomString(3 << 20, 9));
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const e2e::Result r =
        Shell(box / "src", std::string("{ \"$1\" c ") + form.sw + " - '*'; echo \"status $?\" >&2; } | head -c 10 >/dev/null");
    EXPECT_NE(r.err.find("\nWrite error: the reader closed the pipe!status 254"), std::string::npos) << r.err;
  }
}

}  // namespace
