// The platform layer on real directories. The tests may run as root, where
// permission bits stop no read or write, so they check the mode bits
// themselves, never an access failure.
#include "sys/sys.h"
#include "sys/sys_internal.h"
#include "scratch_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class SysTest : public testing::Test, protected testsupport::ScratchTree {
 protected:
  SysTest() : ScratchTree("zelk-sys") {}
  void Chmod(const std::string& rel, mode_t m) { ASSERT_EQ(chmod(P(rel).c_str(), m), 0); }
  void Link(const std::string& target, const std::string& rel) { fs::create_symlink(target, P(rel)); }
};

std::vector<std::string> Names(const std::vector<sys::DirEntry>& v) {
  std::vector<std::string> n;
  for (const sys::DirEntry& e : v) n.push_back(e.name);
  return n;
}

// ---- Listing ----------------------------------------------------------------

// Names chosen so that unsigned byte order differs from a signed or
// case-blind one: 'B' < '_' < 'a', and the two-byte UTF-8 name (0xC3 ...)
// sorts last.
const std::vector<std::string> kNames = {"a", "a.txt", "b.TXT", "ab", "abc.c", ".hidden", "B", "_x", "\xC3\xA9t\xC3\xA9",
                                         "x.y.z"};

struct MaskCase {
  const char* mask;
  std::vector<std::string> names;  // in the order the listing must give them
};

TEST_F(SysTest, ListDirMatchesWildcardsInByteOrder) {
  for (const std::string& n : kNames) Write(n, "");
  fs::create_directory(P("sub"));
  const std::vector<std::string> all = {".hidden", "B", "_x", "a", "a.txt", "ab", "abc.c", "b.TXT", "sub", "x.y.z",
                                        "\xC3\xA9t\xC3\xA9"};
  const MaskCase cases[] = {
      {"*", all},
      {"*.*", all},  // also the names without a dot
      {"?", {"B", "a"}},
      {"??", {"_x", "ab"}},
      {"a*", {"a", "a.txt", "ab", "abc.c"}},
      {"*b*", {"ab", "abc.c", "b.TXT", "sub"}},
      {"*.txt", {"a.txt"}},  // case-sensitive
      {"*.TXT", {"b.TXT"}},
      {"A*", {}},
      {"a?c.?", {"abc.c"}},
      {"*.*.*", {"x.y.z"}},
      {"ab", {"ab"}},
      {".*", {".hidden"}},  // never "." or ".."
      {".", {}},
      {"..", {}},
      {"?*", all},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.mask);
    std::vector<sys::DirEntry> out;
    ASSERT_TRUE(sys::ListDir(A(c.mask), out));
    EXPECT_EQ(Names(out), c.names);
  }
}

TEST_F(SysTest, ListDirWithoutDirectoryPartListsCurrentDirectory) {
  Write("one.txt", "");
  Write("two.bin", "");
  const fs::path back = fs::current_path();
  fs::current_path(root());
  std::vector<sys::DirEntry> out;
  const bool ok = sys::ListDir("*.txt", out);
  fs::current_path(back);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Names(out), std::vector<std::string>{"one.txt"});
}

TEST_F(SysTest, ListDirFailsWhereNoDirectoryIs) {
  Write("file", "x");
  std::vector<sys::DirEntry> out = {{"stale", sys::kAttrFile}};
  EXPECT_FALSE(sys::ListDir(A("missing\\*"), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(sys::ListDir(A("file\\*"), out));
  EXPECT_TRUE(out.empty());
}

// What the listing says of each kind of entry.
TEST_F(SysTest, ListDirAttributes) {
  fs::create_directory(P("dir"));
  fs::create_directory(P("ro"));
  Chmod("ro", 0555);
  Write("file", "x");
  Write("readonly", "x");
  Chmod("readonly", 0444);
  Link("file", "link-file");
  Link("readonly", "link-readonly");
  Link("dir", "link-dir");
  Link("missing", "link-dangling");
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);

  struct Want {
    const char* name;
    uint8_t attr;
    bool excluded;
  };
  const Want want[] = {
      {"dir", 0x10, false},
      {"fifo", 0x20, true},  // no data to store
      {"file", 0x20, false},
      {"link-dangling", 0x20, false},  // opening it fails later
      {"link-dir", 0x10, true},        // never descended
      {"link-file", 0x20, false},      // read as the file
      {"link-readonly", 0x21, false},
      {"readonly", 0x21, false},  // no owner write permission
      {"ro", 0x10, false},        // a directory carries no read-only bit
  };
  std::vector<sys::DirEntry> out;
  ASSERT_TRUE(sys::ListDir(A("*"), out));
  ASSERT_EQ(out.size(), std::size(want));
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(out[i].name, want[i].name);
    EXPECT_EQ(out[i].attr, want[i].attr);
    EXPECT_EQ(out[i].excluded, want[i].excluded);
  }
}

// ---- Directories and attributes ---------------------------------------------

TEST_F(SysTest, MakeDir) {
  EXPECT_TRUE(sys::MakeDir(A("d")));
  EXPECT_TRUE(sys::MakeDir(A("d\\e")));  // the separator is turned at the boundary
  EXPECT_TRUE(fs::is_directory(P("d/e")));
  EXPECT_TRUE(sys::MakeDir(A("d")));  // an existing directory is fine
  EXPECT_FALSE(sys::MakeDir(A("missing\\e")));
  Write("file", "x");
  EXPECT_FALSE(sys::MakeDir(A("file")));
  // A link at the name is not a directory of the tree: restoring into it
  // could write anywhere.
  Link("d", "link-dir");
  EXPECT_FALSE(sys::MakeDir(A("link-dir")));
}

TEST_F(SysTest, ApplyAttr) {
  struct Case {
    const char* name;
    mode_t before;
    uint8_t attr;
    mode_t after;
  };
  const Case cases[] = {
      {"f1", 0644, 0x21, 0444},  // read-only: every write permission goes
      {"f2", 0766, 0x01, 0544},  // the rest of the mode stays
      {"f3", 0640, 0x20, 0640},  // no read-only bit: the mode as created
      {"f4", 0444, 0x20, 0444},  // ... which is not made writable either
      {"f5", 0600, 0xDE, 0600},  // other bits are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, "x");
    Chmod(c.name, c.before);
    sys::ApplyAttr(A(c.name), c.attr);
    EXPECT_EQ(Mode(c.name), c.after);
  }
  sys::ApplyAttr(A("missing"), 0x21);  // failures are ignored
  EXPECT_FALSE(fs::exists(P("missing")));
}

// A directory keeps its write permission, so that what is restored into it
// after its record still can be; a link is never changed through.
TEST_F(SysTest, ApplyAttrLeavesDirectoriesAndLinks) {
  fs::create_directory(P("dir"));
  Chmod("dir", 0755);
  sys::ApplyAttr(A("dir"), 0x11);
  EXPECT_EQ(Mode("dir"), 0755u);
  Write("target", "x");
  Chmod("target", 0644);
  Link("target", "link");
  sys::ApplyAttr(A("link"), 0x21);
  EXPECT_EQ(Mode("target"), 0644u);
}

// ---- Opening files ----------------------------------------------------------

TEST_F(SysTest, NothingIsWrittenThroughALinkedDirectory) {
  // A link planted where a restored directory goes must not lead the
  // writers outside: every writing call refuses a path through it.
  fs::create_directory(P("outside"));
  Link(P("outside").string(), "planted");
  Write("outside/old", "keep");
  EXPECT_FALSE(sys::MakeDir(A("planted/sub")));
  Chmod("outside/old", 0644);
  sys::ApplyAttr(A("planted/old"), sys::kAttrReadOnly);
  EXPECT_EQ(Mode("outside/old"), 0644u);
  EXPECT_FALSE(sys::Exists(A("planted/old")));
  EXPECT_EQ(Read("outside/old"), "keep");
  EXPECT_EQ(fs::directory_iterator(P("outside"))->path().filename(), "old");
}

TEST_F(SysTest, ExistsDoesNotFollowLinks) {
  Write("file", "");
  fs::create_directory(P("dir"));
  Link("missing", "dangling");
  EXPECT_TRUE(sys::Exists(A("file")));
  EXPECT_TRUE(sys::Exists(A("dir")));
  EXPECT_TRUE(sys::Exists(A("dangling")));
  EXPECT_FALSE(sys::Exists(A("missing")));
  EXPECT_FALSE(sys::Exists(A("dir\\missing")));
}

TEST_F(SysTest, OpenReadTakesRegularFilesOnly) {
  Write("file", "12345");
  Link("file", "link");
  for (const char* name : {"file", "link"}) {
    SCOPED_TRACE(name);
    FILE* f = sys::OpenRead(A(name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sys::FileSize(f), 5);
    EXPECT_EQ(std::fgetc(f), '1');
    std::fclose(f);
  }
  fs::create_directory(P("dir"));
  EXPECT_EQ(sys::OpenRead(A("dir")), nullptr);
  EXPECT_EQ(sys::OpenRead(A("missing")), nullptr);
}

// A pipe with no writer must be refused at once, not wait for one. The
// minute is a guard against a blocked open, never reached by a sound one
// however loaded the machine is.
TEST_F(SysTest, OpenReadRefusesFifoWithoutBlocking) {
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  const std::string path = A("fifo");
  auto opened = std::async(std::launch::async, [&] { return sys::OpenRead(path); });
  if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Release the blocked open so the test can end, then fail.
    FILE* w = std::fopen(P("fifo").c_str(), "w");
    if (w) std::fclose(w);
    FILE* f = opened.get();
    if (f) std::fclose(f);
    FAIL() << "OpenRead blocked on a fifo";
  }
  FILE* f = opened.get();
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
}

TEST_F(SysTest, IdOfFileAndPathAgree) {
  Write("a", "x");
  Write("b", "x");
  Link("a", "link");
  FILE* f = sys::OpenRead(A("a"));
  ASSERT_NE(f, nullptr);
  const sys::FileId id = sys::IdOf(f);
  EXPECT_TRUE(id.valid);
  EXPECT_TRUE(id == sys::IdOf(A("a")));
  EXPECT_TRUE(id == sys::IdOf(A("link")));  // a link to the archive is the archive
  EXPECT_FALSE(id == sys::IdOf(A("b")));
  std::fclose(f);
  // Nothing is the same as a file that is not there.
  const sys::FileId none = sys::IdOf(A("missing"));
  EXPECT_FALSE(none.valid);
  EXPECT_FALSE(none == none);
  EXPECT_FALSE(sys::IdOf(static_cast<FILE*>(nullptr)).valid);
}

// The clock is the system's monotonic clock in whole milliseconds. Every
// check holds however long the scheduler keeps the test waiting: a reading
// lies between the standard steady clock's readings taken around it, never
// goes back, and a sleep of 50 ms shows as at least 50.
TEST(SysClock, Monotonic) {
  using namespace std::chrono;
  const auto ms = [](steady_clock::time_point t) {
    return static_cast<uint32_t>(duration_cast<milliseconds>(t.time_since_epoch()).count());
  };
  uint32_t last = sys::NowMs();
  for (int i = 0; i < 100000; ++i) {
    const uint32_t now = sys::NowMs();
    ASSERT_LT(static_cast<uint32_t>(now - last), 0x80000000u) << "the clock went back";
    last = now;
  }

  const auto before = steady_clock::now();
  const uint32_t a = sys::NowMs();
  const auto slept = steady_clock::now();
  auto woke = slept;
  while (woke - slept < milliseconds(50)) {
    std::this_thread::sleep_for(milliseconds(50));
    woke = steady_clock::now();
  }
  const uint32_t b = sys::NowMs();
  const auto after = steady_clock::now();
  // Both readings come from the same clock as steady_clock's, truncated to
  // milliseconds, so each lies between the truncated readings around it.
  EXPECT_LE(static_cast<uint32_t>(a - ms(before)), static_cast<uint32_t>(ms(slept) - ms(before)));
  EXPECT_LE(static_cast<uint32_t>(b - ms(woke)), static_cast<uint32_t>(ms(after) - ms(woke)));
  // It advances in milliseconds: at least the 50 slept, at most what the
  // steady clock saw around both readings.
  const uint32_t d = b - a;
  EXPECT_GE(d, 50u);
  EXPECT_LE(d, static_cast<uint32_t>(ms(after) - ms(before)));
}

// ---- Names -------------------------------------------------------------------

// The rules of Windows names hold on every system, so they are shown here;
// the Windows build refuses with them what an archive would create.
TEST(WindowsNames, WhatWindowsReadsAsSomethingElseIsRefused) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"plain.txt", true},
      {"noext", true},
      {".hidden", true},
      {"a.b.c", true},
      {"name with spaces.txt", true},
      {"\xC3\xA9t\xC3\xA9", true},  // bytes above 0x7F are the code page's
      {"CONSOLE", true},            // only the device word itself
      {"NULL.txt", true},
      {"COM10", true},
      {"COM0", true},
      {"LPT", true},
      {"xCON", true},
      {"con_", true},
      {"aux-1.c", true},
      // Devices, in any case, with or without an extension.
      {"CON", false},
      {"con", false},
      {"Nul", false},
      {"PRN", false},
      {"AUX", false},
      {"NUL.txt", false},
      {"nul.tar.gz", false},
      {"COM1", false},
      {"com9.log", false},
      {"LPT1", false},
      {"lpt9", false},
      {"COM\xB9", false},  // superscript one of the ANSI code page
      {"LPT\xB2.x", false},
      {"CONIN$", false},
      {"conout$.txt", false},
      {"NUL .txt", false},  // spaces before the dot are dropped
      {"CON  ", false},
      // Drives, streams and forbidden characters.
      {"C:", false},
      {"C:x", false},
      {"a:b", false},
      {"file.txt::$DATA", false},
      {"\\\\?\\C:\\x", false},
      {"a/b", false},
      {"a\\b", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"tab\there", false},
      {std::string("nul\0byte", 8), false},
      {"\x1f", false},
      // Trailing dots and spaces, which Windows drops.
      {"a.", false},
      {"a ", false},
      {"...", false},
      {".", false},
      {"..", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(sys::WindowsNameSafe(c.name), c.safe);
  }
}

// On POSIX every bare name may be created; the shared checks (separators,
// ".", "..", a drive letter) are the caller's.
TEST(NameCreatable, PosixTakesEveryName) {
#ifndef _WIN32
  for (const char* name : {"CON", "nul.txt", "a:b", "a.", "COM1"}) EXPECT_TRUE(sys::NameCreatable(name)) << name;
#endif
}

}  // namespace
