// zelk in a pipeline: the archive written to standard output ("-"), with
// every console line on standard error; the bytes are those of the same
// command writing a file, in every body form. A terminal never receives an
// archive, and a reader that quits early is reported. Standard input stored
// as the entry "stdin" (the mask "-"), and restored files written to
// standard output (x -O).
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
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

// ---- Standard input as an entry, restored files to standard output --------

// What a stream might carry: text, then bytes of every value, long enough
// for several blocks.
const std::string kStream = testsupport::WordText(150000, 7) + testsupport::RandomString(100000, 8);

class Stream : public testing::TestWithParam<Form> {};

// The mask "-" stores standard input exactly as a file named "stdin" is
// stored, wherever it stands among the masks.
TEST_P(Stream, InIsStoredAsAFileNamedStdin) {
  const Form& form = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  e2e::WriteFile(box / "named" / "stdin", kStream);
  e2e::WriteTree(box / "named", kTree);
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    const e2e::Result file = e2e::Run(exe, {"c", form.sw, "../file.zlk", "a.txt", "stdin", "sub"}, box / "named");
    ASSERT_EQ(file.status, 0) << file.out;
    const e2e::Result in = e2e::Run(exe, {"c", form.sw, "../in.zlk", "a.txt", "-", "sub"}, box / "src", kStream);
    ASSERT_EQ(in.status, 0) << in.out;
    EXPECT_TRUE(e2e::ReadFile(box / "in.zlk") == e2e::ReadFile(box / "file.zlk"));
    // Both ends at once: the archive to standard output, too.
    const e2e::Result both = e2e::Run(exe, {"c", form.sw, "-", "a.txt", "-", "sub"}, box / "src", kStream);
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(both.out == e2e::ReadFile(box / "file.zlk"));
  }
}

// x -O writes the chosen files' bytes to standard output, one after the
// other in the order the listing names them, and nothing to disk; the
// console goes to standard error.
TEST_P(Stream, OutIsTheRestoredFilesInTheListingsOrder) {
  const Form& form = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  ASSERT_EQ(e2e::Run(e2e::kZelk, {"c", form.sw, "../a.zlk", "*"}, box / "src").status, 0);
  fs::create_directory(box / "x");
  const e2e::Result l = e2e::Run(e2e::kZelk, {"l", "../a.zlk"}, box / "x");
  ASSERT_EQ(l.status, 0) << l.out;
  std::string all;
  std::istringstream lines(l.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("file ")) all += e2e::ReadFile(box / "src" / line.substr(21));
  }
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    const e2e::Result out = e2e::Run(exe, {"x", "-O", "../a.zlk"}, box / "x");
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(out.out == all) << out.out.size() << " bytes, " << all.size() << " expected";
    EXPECT_EQ(out.err.find("Zelk v0.47"), 0u) << out.err;
    EXPECT_TRUE(fs::is_empty(box / "x"));
    // Chosen entries: each file alone is exactly its bytes.
    for (const char* f : {"sub/deeper/c.txt", "ro.txt", "e"}) {
      const e2e::Result one = e2e::Run(exe, {"x", "-O", "../a.zlk", f}, box / "x");
      EXPECT_EQ(one.status, 0) << one.err;
      EXPECT_TRUE(one.out == e2e::ReadFile(box / "src" / f)) << f;
    }
    const e2e::Result none = e2e::Run(exe, {"x", "-O", "../a.zlk", "nothing"}, box / "x");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("\nNo match: nothing\nTotal time: "), std::string::npos) << none.err;
    EXPECT_TRUE(fs::is_empty(box / "x"));
  }
}

// A tar stream through zelk and back restores the tree exactly.
TEST_P(Stream, TarThroughZelkAndBack) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a shell pipeline with tar");
  if (!fs::exists("/bin/tar") && !fs::exists("/usr/bin/tar")) GTEST_SKIP() << "tar is not installed";
  const Form& form = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  fs::create_directory(box / "out");
  const e2e::Result r = Shell(box.path(), std::string("set -e; tar cf - src | \"$1\" c ") + form.sw +
                                              " - - | \"$1\" x -O - | (cd out && tar xf -)");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out" / "src"), "");
}

INSTANTIATE_TEST_SUITE_P(EveryForm, Stream, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// x, l and t read the archive from standard input ("-") exactly as from a
// file: the same console, the same status, the same tree.
TEST_P(Stream, ArchiveFromAPipeReadsAsAFile) {
  const Form& form = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  ASSERT_EQ(e2e::Run(e2e::kZelk, {"c", form.sw, "../a.zlk", "*"}, box / "src").status, 0);
  const std::string archive = e2e::ReadFile(box / "a.zlk");
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    for (const char* cmd : {"x", "l", "t"}) {
      SCOPED_TRACE(cmd);
      fs::remove_all(box / "f");
      fs::remove_all(box / "p");
      fs::create_directory(box / "f");
      fs::create_directory(box / "p");
      const e2e::Result file = e2e::Run(exe, {cmd, "../a.zlk", "sub", "a.txt"}, box / "f");
      const e2e::Result pipe = e2e::Run(exe, {cmd, "-", "sub", "a.txt"}, box / "p", archive);
      EXPECT_EQ(pipe.status, file.status);
      EXPECT_EQ(e2e::MaskTimes(pipe.out), e2e::MaskTimes(file.out));
      EXPECT_EQ(e2e::CompareTrees(box / "f", box / "p"), "");
    }
    // Cut short on the way, it is a damaged archive, not a shorter one.
    const e2e::Result cut = e2e::Run(exe, {"t", "-"}, box.path(), archive.substr(0, archive.size() - 20));
    EXPECT_EQ(cut.status, 251) << cut.out;
    EXPECT_NE(cut.out.find("\nDamaged archive!"), std::string::npos) << cut.out;
  }
}

// Keys typed at a terminal are no archive.
TEST(Stream, NoArchiveIsReadFromATerminal) {
  ScratchDir box;
  e2e::Child c(e2e::kZelk, {"x", "-"}, box.path(), e2e::Input::kTerminal);
  // The terminal stays open until the refusal is out: a closed one no
  // longer reads as a terminal.
  EXPECT_TRUE(c.WaitForOutput("\nCan't read an archive from a terminal!", 60000));
  const e2e::Result r = c.Finish(60000);
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("\nCan't read an archive from a terminal!"), std::string::npos) << r.out;
}

// When standard input carries an entry's bytes the overwrite question
// cannot be asked: the run stops before writing anything.
TEST(Stream, NoQuestionIsAnsweredFromTheData) {
  ScratchDir box;
  e2e::WriteFile(box / "notes.txt", "my notes\n");
  const e2e::Result r = e2e::Run(e2e::kZelk, {"c", "notes.txt", "-"}, box.path(), "y\ny\ny\n");
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("\nFile 'notes.txt' is not an archive; standard input carries data, so it is not asked"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(e2e::ReadFile(box / "notes.txt"), "my notes\n");
  // A second "-" is a second entry of the same name: left out and said.
  const e2e::Result twice = e2e::Run(e2e::kZelk, {"c", "a.zlk", "-", "-"}, box.path(), "data");
  EXPECT_EQ(twice.status, 1) << twice.out;
  EXPECT_NE(twice.out.find("\nLeft out, a name stored before: "), std::string::npos) << twice.out;
}

}  // namespace
