// Runs that end early and inputs that change under the program. Whatever
// stops a run, nothing partial ever stands under a final name: an old
// archive survives until the new one is whole, a restored file appears only
// complete (so a second extraction restores what is missing), and no
// temporary file is left behind. A file that changes while it is packed is
// stored at exactly its measured size and reported with "fail".
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "sys/sys_internal.h"

namespace {

namespace fs = std::filesystem;
using e2e::ScratchDir;
using e2e::TreeEntry;

// Text that compresses but not to nothing: the same (size, seed) gives the
// same bytes.
std::string Text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* const kWords[] = {"north ", "south ", "east\n", "west ", "river ", "stone ", "field\n", "0123 "};
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    for (const char* w = kWords[rng() % 8]; *w && s.size() < size; ++w) s += *w;
  }
  return s;
}

std::string Tail(const std::string& out) { return out.substr(out.size() - std::min<size_t>(out.size(), 400)); }

// Every name below root (directories end with '/').
std::set<std::string> NamesBelow(const fs::path& root) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_directory() && !it->is_symlink()) rel += '/';
    names.insert(rel);
  }
  return names;
}

struct Mode {
  const char* label;
  const char* sw;
};
const Mode kModes[] = {{"Plain", "-b64k"}, {"Smart", "-s1b64k"}, {"Direct", "-s2b64k"}, {"Genius", "-s3b64k"}};

// ---- Interrupted runs ---------------------------------------------------------

enum class Stop {
  kSignal,    // the signal arrives after the run wrote some data
  kDiskFull,  // writes fail part way (a file-size limit), "\nWrite error!"
  kFatal,     // another fatal condition part way
};

struct Interruption {
  const char* label;
  bool extract;  // interrupts the extraction, otherwise the compression
  Stop stop;
  int sig = 0;
};

const Interruption kStops[] = {
    {"PackSigint", false, Stop::kSignal, SIGINT},      {"PackSighup", false, Stop::kSignal, SIGHUP},
    {"PackSigkill", false, Stop::kSignal, SIGKILL},    {"PackDiskFull", false, Stop::kDiskFull},
    {"PackFatal", false, Stop::kFatal},                {"UnpackSigterm", true, Stop::kSignal, SIGTERM},
    {"UnpackSigint", true, Stop::kSignal, SIGINT},     {"UnpackSigkill", true, Stop::kSignal, SIGKILL},
    {"UnpackDiskFull", true, Stop::kDiskFull},         {"UnpackDamaged", true, Stop::kFatal},
};

// The tree the interrupted runs pack: one large file among small ones.
// A signal sent once the run has written a little must land while big.txt
// is still being packed or restored, however late the test gets to send it
// on a loaded machine: there big.txt is large enough that the run spends a
// good part of a second on it after the mark.
constexpr size_t kBig = 1500000;
constexpr size_t kBigForSignals = 16000000;
std::vector<TreeEntry> BigTree(size_t big = kBig) {
  return {{"big.txt", Text(big, 1)}, {"a.txt", Text(3000, 2)}, {"sub/b.txt", Text(70000, 3)},
          {"sub/c.txt", Text(100, 4)},   {"z.txt", Text(5000, 5)}};
}

// Many files with small names: fills the solid name area and the genius
// fragment table of a small block.
std::vector<TreeEntry> ManyTree() {
  std::vector<TreeEntry> t;
  for (int i = 0; i < 9400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%04d.txt", i);
    t.push_back({name, std::string(1, static_cast<char>('a' + i % 26))});
  }
  return t;
}

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.label; }
using StopParam = std::tuple<Mode, Interruption>;
class Interrupted : public testing::TestWithParam<StopParam> {};

// Packing that ends early: the old archive stands as it was, no other file
// appears beside it; without an old archive nothing at all appears.
void CheckPackingStopped(const Mode& mode, const Interruption& c) {
  ScratchDir box;
  const bool fatal = c.stop == Stop::kFatal;
  e2e::WriteTree(box / "src", fatal ? ManyTree() : BigTree(c.stop == Stop::kSignal ? kBigForSignals : kBig));
  e2e::WriteTree(box / "old", {{"old.txt", "an older archive's only file\n"}});
  for (bool withOld : {true, false}) {
    SCOPED_TRACE(withOld ? "over an old archive" : "no old archive");
    std::string old;
    if (withOld) {
      const e2e::Result made = e2e::Run(e2e::kZelk, {"c", mode.sw, "../a.zlk", "*"}, box / "old");
      ASSERT_EQ(made.status, 0) << Tail(made.out);
      old = e2e::ReadFile(box / "a.zlk");
    } else {
      fs::remove(box / "a.zlk");
    }
    std::string sw = mode.sw;
    if (fatal) sw = std::string(mode.sw).substr(0, 3) + "b4k";  // "-sNb4k": too small for the many names
    e2e::ChildOptions opt;
    if (c.stop == Stop::kDiskFull) opt.fileSizeLimit = 100000;
    e2e::Child run(e2e::kZelk, {"c", sw, "../a.zlk", "*"}, box / "src", opt);
    int want = 0;
    if (c.stop == Stop::kSignal) {
      ASSERT_TRUE(run.SignalAfterWritten(60000, c.sig)) << "the run ended before the signal";
      want = 128 + c.sig;
    }
    const e2e::Result r = run.Finish();
    if (c.stop == Stop::kDiskFull) {
      want = 254;
      EXPECT_TRUE(r.out.ends_with("\nWrite error!")) << Tail(r.out);
    }
    if (fatal) {
      // The many names fill the name area of a small block.
      want = 253;
      EXPECT_TRUE(r.out.ends_with("\nBlock too small for solid mode!")) << Tail(r.out);
    }
    EXPECT_EQ(r.status, want) << Tail(r.out);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(box.path())) names.insert(e.path().filename());
    if (withOld) {
      EXPECT_EQ(names, (std::set<std::string>{"a.zlk", "old", "src"}));
      EXPECT_TRUE(e2e::ReadFile(box / "a.zlk") == old) << "the old archive changed";
    } else {
      EXPECT_EQ(names, (std::set<std::string>{"old", "src"}));
    }
  }
}

// Extraction that ends early: every file present is complete, nothing else
// is there, and a second extraction (after a signal or a full disk)
// restores the rest.
void CheckUnpackingStopped(const Mode& mode, const Interruption& c) {
  ScratchDir box;
  const std::vector<TreeEntry> tree = BigTree(c.stop == Stop::kSignal ? kBigForSignals : kBig);
  e2e::WriteTree(box / "src", tree);
  const e2e::Result made = e2e::Run(e2e::kZelk, {"c", mode.sw, "../a.zlk", "*"}, box / "src");
  ASSERT_EQ(made.status, 0) << Tail(made.out);
  if (c.stop == Stop::kFatal) {
    // The archive ends part way through big.txt's data.
    fs::resize_file(box / "a.zlk", fs::file_size(box / "a.zlk") / 2);
  }
  fs::create_directory(box / "out");
  e2e::ChildOptions opt;
  if (c.stop == Stop::kDiskFull) opt.fileSizeLimit = 1000000;
  e2e::Child run(e2e::kZelk, {"x", "../a.zlk"}, box / "out", opt);
  int want = c.stop == Stop::kDiskFull ? 254 : 251;
  if (c.stop == Stop::kSignal) {
    ASSERT_TRUE(run.SignalAfterWritten(400000, c.sig)) << "the run ended before the signal";
    want = 128 + c.sig;
  }
  const e2e::Result r = run.Finish();
  EXPECT_EQ(r.status, want) << Tail(r.out);

  // What stands is whole. A run killed outright cannot clean up: what it
  // leaves is only ever under a temporary name.
  for (const std::string& n : NamesBelow(box / "out")) {
    if (n.ends_with('/')) continue;
    const std::string base = fs::path(n).filename();
    if (c.sig == SIGKILL && base.starts_with(".zelk-")) continue;
    EXPECT_TRUE(e2e::ReadFile(box / "out" / n) == e2e::ReadFile(box / "src" / n)) << n << " is not whole";
  }
  EXPECT_FALSE(fs::exists(box / "out/big.txt")) << "big.txt was restored before the run stopped";
  if (c.stop == Stop::kFatal) return;

  const e2e::Result again = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "out");
  EXPECT_EQ(again.status, 0) << Tail(again.out);
  if (c.sig == SIGKILL) {
    for (const std::string& n : NamesBelow(box / "out")) {
      if (fs::path(n).filename().string().starts_with(".zelk-")) fs::remove(box / "out" / n);
    }
  }
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

TEST_P(Interrupted, NothingPartialUnderAFinalName) {
  const Mode& mode = std::get<0>(GetParam());
  const Interruption& c = std::get<1>(GetParam());
  // Plain mode has no name area or fragment table to fill.
  if (!c.extract && c.stop == Stop::kFatal && std::string(mode.label) == "Plain") GTEST_SKIP();
  if (c.extract) {
    CheckUnpackingStopped(mode, c);
  } else {
    CheckPackingStopped(mode, c);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Interrupted, testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kStops)),
                         [](const testing::TestParamInfo<StopParam>& i) {
                           return std::string(std::get<0>(i.param).label) + "_" + std::get<1>(i.param).label;
                         });

// ---- A signal at the moment a name is made -----------------------------------------

// SIGINT lands right after the system call that makes a name: the link that
// names a finished archive or restored file, or the creation of a file under
// a temporary name (the fault shim raises it before the call returns to the
// program). The run ends by that signal, and no temporary name remains:
// a name is recorded for removal before it exists. Both roads: unnamed
// files where the file system has them, and temporary names throughout (the
// assertion build, given a name to try first, names every temporary file).
struct NameFault {
  const char* label;
  bool extract;
  const char* call;
  bool named;
};
const NameFault kNameFaults[] = {
    {"PackLink", false, "linkat", false},         {"PackCreateNamed", false, "openat", true},
    {"UnpackLink", true, "linkat", false},        {"UnpackCreateNamed", true, "openat", true},
    {"UnpackLinkNamed", true, "linkat", true},
};

void PrintTo(const NameFault& c, std::ostream* os) { *os << c.label; }
using NameFaultParam = std::tuple<Mode, NameFault>;
class SignalAtAName : public testing::TestWithParam<NameFaultParam> {};

// Every name below root that is a temporary one.
std::vector<std::string> TemporaryNames(const fs::path& root) {
  std::vector<std::string> left;
  for (const std::string& n : NamesBelow(root)) {
    if (fs::path(n).filename().string().starts_with(".zelk-")) left.push_back(n);
  }
  return left;
}

TEST_P(SignalAtAName, LeavesNoTemporaryName) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a system call of the C library interposed");
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's runtime must come first among the libraries";
#endif
  const Mode& mode = std::get<0>(GetParam());
  const NameFault& c = std::get<1>(GetParam());
  ScratchDir box;
  e2e::WriteTree(box / "src", BigTree());
  e2e::ChildOptions opt;
  opt.env = {std::string("LD_PRELOAD=") + ZELK_FAULT_SHIM, std::string("ZELK_FAULT_CALL=") + c.call,
             "ZELK_FAULT_SIGNAL=" + std::to_string(SIGINT), "ZELK_FAULT_NTH=1",
             "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (c.named) opt.env.push_back("ZELK_TEST_TEMP_NAMES=.zelk-first");
  const std::string& exe = c.named ? e2e::kZelkAssert : e2e::kZelk;
  fs::path where = box.path();
  std::vector<std::string> args = {"c", mode.sw, "../a.zlk", "*"};
  fs::path cwd = box / "src";
  if (c.extract) {
    const e2e::Result made = e2e::Run(e2e::kZelk, {"c", mode.sw, "../a.zlk", "*"}, box / "src");
    ASSERT_EQ(made.status, 0) << Tail(made.out);
    fs::create_directory(box / "out");
    where = cwd = box / "out";
    args = {"x", "../a.zlk"};
  }
  e2e::Child run(exe, args, cwd, opt);
  const e2e::Result r = run.Finish();
  EXPECT_EQ(r.status, 128 + SIGINT) << Tail(r.out) << r.err;
  EXPECT_EQ(TemporaryNames(where), std::vector<std::string>{});
  if (!c.extract) {
    // A new archive linked straight to its final name is complete there.
    if (!fs::exists(box / "a.zlk")) return;
    fs::create_directory(box / "out");
    EXPECT_EQ(e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "out").status, 0);
    EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
    return;
  }
  for (const std::string& n : NamesBelow(box / "out")) {
    if (n.ends_with('/')) continue;
    EXPECT_TRUE(e2e::ReadFile(box / "out" / n) == e2e::ReadFile(box / "src" / n)) << n << " is not whole";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, SignalAtAName,
                         testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kNameFaults)),
                         [](const testing::TestParamInfo<NameFaultParam>& i) {
                           return std::string(std::get<0>(i.param).label) + "_" + std::get<1>(i.param).label;
                         });

// ---- What a kill leaves -----------------------------------------------------------

// SIGKILL at random moments of packing and of extraction, in every mode.
// Where the file system has unnamed files a killed run leaves no name at
// all: a new archive and every restored file are linked to their final
// names straight from unnamed files. With temporary names throughout (the
// assertion build, told to), a killed run may leave some, named after it;
// the next run that writes into those directories removes them, and never
// a file of a run still alive, of another machine, or of another form.
using KillParam = std::tuple<Mode, bool>;
class Killed : public testing::TestWithParam<KillParam> {};

TEST_P(Killed, LeavesNothingALaterRunDoesNotRemove) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("the tags of this machine's processes");
  const Mode& mode = std::get<0>(GetParam());
  const bool named = std::get<1>(GetParam());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  ScratchDir box;
  e2e::WriteTree(box / "src", BigTree());
  fs::create_directory(box / "out");

  // Files a run must leave alone: one of this process (alive), one of another
  // machine, one of another form. And one of a run that has ended, which
  // the next run removes.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Lives until the test closes its end of the pipe.
    close(gate[1]);
    char c;
    (void)!read(gate[0], &c, 1);
    _exit(0);
  }
  const sys::RunTag ended = sys::internal::TagOfProcess(static_cast<uint64_t>(child));
  close(gate[1]);
  close(gate[0]);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  sys::RunTag elsewhere = ended;
  elsewhere.host ^= 0x80000000u;
  const std::vector<std::string> others = {
      sys::TempPrefix(sys::internal::TagOfProcess(static_cast<uint64_t>(getpid()))) + "alivealive00",
      sys::TempPrefix(elsewhere) + "elsewhere000", ".zelk-notatagged0"};
  for (const fs::path& dir : {box.path(), box / "out", box / "out/sub"}) {
    for (const std::string& n : others) e2e::WriteFile(dir / n, "not a leftover of ours\n");
    e2e::WriteFile(dir / (sys::TempPrefix(ended) + "endedended00"), "a leftover\n");
  }
  // The temporary names below root but those others (and, unless asked,
  // the planted leftover, which a run killed early may not have reached).
  const std::string endedName = sys::TempPrefix(ended) + "endedended00";
  auto ours = [&](const fs::path& root, bool withEnded = true) {
    std::vector<std::string> left;
    for (const std::string& n : TemporaryNames(root)) {
      const std::string base = fs::path(n).filename().string();
      if (std::find(others.begin(), others.end(), base) != others.end()) continue;
      if (!withEnded && base == endedName) continue;
      if (root == box.path() && n.starts_with("out/")) continue;  // the archive's directory alone
      left.push_back(n);
    }
    return left;
  };

  e2e::ChildOptions opt;
  if (named) opt.env = {"ZELK_TEST_NAMED_TEMPS=1"};
  const std::string& exe = named ? e2e::kZelkAssert : e2e::kZelk;
  // Without unnamed files here every run takes temporary names.
  const int probe = open(box.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  const bool unnamed = !named && probe >= 0;
  if (probe >= 0) close(probe);
  const std::vector<std::string> pack = {"c", mode.sw, "../a.zlk", "*"};
  constexpr int kKills = 4;
  for (int k = 0; k < kKills; ++k) {
    fs::remove(box / "a.zlk");
    e2e::Child run(exe, pack, box / "src", opt);
    const uint64_t at = 1 + rng() % 400000;
    SCOPED_TRACE("packing killed after " + std::to_string(at) + " bytes");
    if (!run.SignalAfterWritten(at, SIGKILL)) continue;  // it ended first
    run.Finish();
    if (unnamed) {
      EXPECT_EQ(ours(box.path()), std::vector<std::string>{});
    }
  }
  e2e::Child whole(exe, pack, box / "src", opt);
  const e2e::Result packed = whole.Finish();
  ASSERT_EQ(packed.status, 0) << Tail(packed.out);
  EXPECT_EQ(ours(box.path()), std::vector<std::string>{});

  for (int k = 0; k < kKills; ++k) {
    e2e::Child run(exe, {"x", "../a.zlk"}, box / "out", opt);
    const uint64_t at = 1 + rng() % 1600000;
    SCOPED_TRACE("extraction killed after " + std::to_string(at) + " bytes");
    if (!run.SignalAfterWritten(at, SIGKILL)) continue;
    run.Finish();
    if (unnamed) {
      EXPECT_EQ(ours(box / "out", false), std::vector<std::string>{});
    }
  }
  e2e::Child last(exe, {"x", "../a.zlk"}, box / "out", opt);
  const e2e::Result restored = last.Finish();
  EXPECT_EQ(restored.status, 0) << Tail(restored.out);
  EXPECT_EQ(ours(box / "out"), std::vector<std::string>{});
  EXPECT_EQ(ours(box.path()), std::vector<std::string>{});
  for (const fs::path& dir : {box.path(), box / "out", box / "out/sub"}) {
    for (const std::string& n : others) {
      EXPECT_TRUE(fs::exists(dir / n)) << (dir / n) << " was removed";
      fs::remove(dir / n);
    }
  }
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Killed, testing::Combine(testing::ValuesIn(kModes), testing::Bool()),
                         [](const testing::TestParamInfo<KillParam>& i) {
                           return std::string(std::get<0>(i.param).label) + (std::get<1>(i.param) ? "_Named" : "");
                         });

// ---- Another file at the archive's name ------------------------------------------

// The run is held just before it names the finished archive (the fault
// shim, after the archive's flush to the disk) while the test changes what
// stands at the final name. Only the file that stood there when the run
// began is replaced, or a name still free taken; any other file is left as
// it is, the run says where the new archive was kept instead and ends with
// status 254, and the kept archive is whole.
struct NameChange {
  const char* label;
  bool oldArchive;  // an archive stands at the name when the run begins
  enum { kNothing, kWritten, kRenamedOver, kRemoved, kRewrittenInPlace } change;
  bool kept;  // the run keeps its archive aside (otherwise it takes the name)
};
const NameChange kNameChanges[] = {
    {"FileAppears", false, NameChange::kWritten, true},
    {"OldReplacedByAnother", true, NameChange::kRenamedOver, true},
    {"OldRemoved", true, NameChange::kRemoved, false},
    {"OldStays", true, NameChange::kNothing, false},
    // The same file, rewritten: its identity is what the run checked.
    {"OldRewrittenInPlace", true, NameChange::kRewrittenInPlace, false},
};

void PrintTo(const NameChange& c, std::ostream* os) { *os << c.label; }
using NameChangeParam = std::tuple<Mode, NameChange, bool>;
class ArchiveName : public testing::TestWithParam<NameChangeParam> {};

TEST_P(ArchiveName, OnlyTheFileCheckedAtTheStartIsReplaced) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a system call of the C library interposed");
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's runtime must come first among the libraries";
#endif
  const Mode& mode = std::get<0>(GetParam());
  const NameChange& c = std::get<1>(GetParam());
  const bool named = std::get<2>(GetParam());
  ScratchDir box;
  e2e::WriteTree(box / "src", BigTree());
  e2e::WriteTree(box / "old", {{"old.txt", "an older archive's only file\n"}});
  if (c.oldArchive) {
    ASSERT_EQ(e2e::Run(e2e::kZelk, {"c", mode.sw, "../a.zlk", "*"}, box / "old").status, 0);
  }
  const fs::path hold = box / "held";
  e2e::ChildOptions opt;
  opt.env = {std::string("LD_PRELOAD=") + ZELK_FAULT_SHIM, "ZELK_FAULT_CALL=fsync", "ZELK_FAULT_HOLD=" + hold.string(),
             "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (named) opt.env.push_back("ZELK_TEST_TEMP_NAMES=.zelk-first");
  e2e::Child run(named ? e2e::kZelkAssert : e2e::kZelk, {"c", mode.sw, "../a.zlk", "*"}, box / "src", opt);
  for (int waited = 0; !fs::exists(hold) && waited < e2e::kRunTimeoutMs; waited += 5) usleep(5000);
  ASSERT_TRUE(fs::exists(hold)) << "the run was never held";
  const std::string notes = "notes\n";
  switch (c.change) {
    case NameChange::kNothing:
      break;
    case NameChange::kWritten:
      e2e::WriteFile(box / "a.zlk", notes);
      break;
    case NameChange::kRenamedOver:
      e2e::WriteFile(box / "notes", notes);
      fs::rename(box / "notes", box / "a.zlk");
      break;
    case NameChange::kRemoved:
      fs::remove(box / "a.zlk");
      break;
    case NameChange::kRewrittenInPlace: {
      FILE* f = std::fopen((box / "a.zlk").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs(notes.c_str(), f);
      std::fclose(f);
      break;
    }
  }
  fs::remove(hold);
  const e2e::Result r = run.Finish();
  const std::string out = e2e::StripAssertionsLine(r.out);

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(box.path())) names.insert(e.path().filename());
  names.erase("old");
  names.erase("src");
  EXPECT_EQ(TemporaryNames(box.path()), std::vector<std::string>{});
  fs::path archive = box / "a.zlk";
  if (c.kept) {
    EXPECT_EQ(r.status, 254) << Tail(out);
    EXPECT_EQ(e2e::ReadFile(box / "a.zlk"), notes);
    ASSERT_EQ(names.size(), 2u);
    names.erase("a.zlk");
    const std::string kept = *names.begin();
    EXPECT_TRUE(kept.starts_with("a.zlk.zelk-")) << kept;
    EXPECT_TRUE(out.ends_with("\nFile '../a.zlk' changed during the run and is left as it is;\nthe new archive is '../" +
                              kept + "'."))
        << Tail(out);
    archive = box / kept;
  } else {
    EXPECT_EQ(r.status, 0) << Tail(out);
    EXPECT_EQ(names, std::set<std::string>{"a.zlk"});
  }
  fs::create_directory(box / "out");
  const e2e::Result restored = e2e::Run(e2e::kZelk, {"x", archive.string()}, box / "out");
  EXPECT_EQ(restored.status, 0) << Tail(restored.out);
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ArchiveName,
                         testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kNameChanges), testing::Bool()),
                         [](const testing::TestParamInfo<NameChangeParam>& i) {
                           return std::string(std::get<0>(i.param).label) + "_" + std::get<1>(i.param).label +
                                  (std::get<2>(i.param) ? "_Named" : "");
                         });

// ---- Inputs that change while they are packed -----------------------------------

enum class Change { kShrinks, kGrows, kVanishes, kReplaced };

struct ChangeCase {
  const char* label;
  Change change;
};
const ChangeCase kChanges[] = {
    {"Shrinks", Change::kShrinks}, {"Grows", Change::kGrows}, {"Vanishes", Change::kVanishes},
    {"Replaced", Change::kReplaced}};

const std::string kReplacement = "a different file altogether\n";

void Apply(Change c, const fs::path& victim) {
  switch (c) {
    case Change::kShrinks:
      fs::resize_file(victim, 10);
      break;
    case Change::kGrows: {
      FILE* f = std::fopen(victim.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      const std::string more = Text(50000, 9);
      std::fwrite(more.data(), 1, more.size(), f);
      std::fclose(f);
      break;
    }
    case Change::kVanishes:
      fs::remove(victim);
      break;
    case Change::kReplaced:
      e2e::WriteFile(victim.string() + ".new", kReplacement);
      fs::rename(victim.string() + ".new", victim);
      break;
  }
}

struct Scenario {
  const char* label;
  std::vector<std::string> sw;
  // Waits while the program is held on its full output pipe at a point
  // where the victim has been measured (and, non-solid, partly read).
  const char* hold;
  std::vector<TreeEntry> ahead;  // files packed before the victim
  size_t victimSize;
  // Compressed on its own: the file stays open from its measuring to its
  // last byte, so it reads whole when its name is taken away meanwhile.
  bool nonSolid = false;
};

// Non-solid: blocks of four bytes show a method letter and a percentage
// each, some fifteen bytes of output per four bytes read, so the output of
// the victim alone outgrows the pipe several times over and the program
// waits in the middle of reading it. The hold point is the first block's
// method letter (plain) or the fragmentator's mark, both shown after the
// file was measured.
// Solid: thousands of names on the status line come before the victim in
// the stream. Genius: the groups of a directory are encoded after all its
// files were cut, and each group shows a name; a hundred groups of one file
// each, whose names hold control bytes (shown four times as long, escaped),
// come before the victim's and outgrow the pipe.
std::vector<Scenario> Scenarios() {
  std::vector<TreeEntry> tiny, blocks;
  for (int i = 0; i < 6000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "a%05d.bin", i);
    tiny.push_back({name, std::string(1, static_cast<char>('a' + i % 26))});
  }
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    blocks.push_back({name + std::string(240, '\x01'), std::string(8192, 'a')});
  }
  return {{"Plain", {"-s0f0b4"}, "victim.dat |\bD", {}, 60000, true},
          {"Fragmented", {"-s0f2b4"}, "victim.dat |f", {}, 60000, true},
          {"Smart", {"-s1"}, "a00000.bin", tiny, 400000},
          {"Direct", {"-s2"}, "a00000.bin", tiny, 400000},
          {"Genius", {"-s3b8k"}, "\\x01\\x01", blocks, 100000}};
}

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }
using ChangeParam = std::tuple<int, ChangeCase>;
class Changing : public testing::TestWithParam<ChangeParam> {};

TEST_P(Changing, StoredAsReadAndReported) {
  const Scenario s = Scenarios()[static_cast<size_t>(std::get<0>(GetParam()))];
  const Change change = std::get<1>(GetParam()).change;
  ScratchDir box;
  // Zero bytes sort the genius victim's fragments after all the others.
  const std::string victim =
      s.label == std::string("Genius") ? std::string(s.victimSize, '\0') : Text(s.victimSize, 7);
  std::vector<TreeEntry> tree = s.ahead;
  tree.push_back({"victim.dat", victim});
  tree.push_back({"zz.txt", Text(3000, 8)});
  e2e::WriteTree(box / "src", tree);

  std::vector<std::string> args = {"c"};
  args.insert(args.end(), s.sw.begin(), s.sw.end());
  args.insert(args.end(), {"../a.zlk", "*"});
  e2e::Child packing(e2e::kZelk, args, box / "src");
  ASSERT_TRUE(packing.WaitForOutput(s.hold, e2e::kRunTimeoutMs));
  Apply(change, box / "src/victim.dat");
  const e2e::Result packed = packing.Finish();

  // A file already open reads as it was when it vanishes or is replaced
  // under its name; reading it whole is faithful.
  const bool faithful = s.nonSolid && (change == Change::kVanishes || change == Change::kReplaced);
  EXPECT_EQ(packed.status, faithful ? 0 : 1) << Tail(packed.out);
  // Said once, on the victim's line.
  EXPECT_EQ(e2e::CountOf(packed.out, "[fail]"), faithful ? 0u : 1u) << Tail(packed.out);
  if (!faithful) {
    const size_t at = packed.out.find("[fail]");
    const size_t line = packed.out.rfind("     ", at);
    EXPECT_NE(packed.out.substr(line, at - line).find("victim.dat |"), std::string::npos) << Tail(packed.out);
  }

  fs::create_directory(box / "out");
  const e2e::Result restored = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "out");
  EXPECT_EQ(restored.status, 0) << Tail(restored.out);
  const std::string got = e2e::ReadFile(box / "out/victim.dat");
  if (s.nonSolid && change == Change::kShrinks) {
    // The non-solid stream records no size in advance: what was read, and
    // nothing more (not the missing part as zeros).
    EXPECT_GE(got.size(), 10u);
    EXPECT_LT(got.size(), victim.size());
    EXPECT_TRUE(got == victim.substr(0, got.size()));
  } else if (change == Change::kGrows || faithful) {
    ASSERT_EQ(got.size(), victim.size());
    EXPECT_TRUE(got == victim);
  } else {
    // The list records the size: what it held when it was read, then zeros
    // up to the measured size.
    ASSERT_EQ(got.size(), victim.size());
    const std::string now = change == Change::kReplaced ? kReplacement : victim;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != (i < now.size() ? now[i] : '\0') && got[i] != '\0') {
        ADD_FAILURE() << "byte " << i << " is neither what the file held nor zero";
        break;
      }
    }
    EXPECT_EQ(got.back(), '\0');
  }
  EXPECT_EQ(e2e::ReadFile(box / "out/zz.txt"), Text(3000, 8));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Changing, testing::Combine(testing::Range(0, 5), testing::ValuesIn(kChanges)),
                         [](const testing::TestParamInfo<ChangeParam>& i) {
                           return std::string(Scenarios()[static_cast<size_t>(std::get<0>(i.param))].label) + "_" +
                                  std::get<1>(i.param).label;
                         });

// ---- Limits of the format -------------------------------------------------------

// 70,000 files in one folder: the 16-bit counts hold 65,535; every file left
// out is named and the run ends with status 1. Genius mode, too.
TEST(Limits, SeventyThousandFilesInAFolder) {
  ScratchDir box;
  fs::create_directories(box / "src/d");
  for (int i = 0; i < 70000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", i);
    FILE* f = std::fopen((box / "src/d" / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // The default block: its name area holds 65,535 names.
  for (const char* sw : {"-f1", "-s1", "-s2", "-s3"}) {
    SCOPED_TRACE(sw);
    const e2e::Result packed = e2e::Run(e2e::kZelk, {"c", sw, "../a.zlk", "d"}, box / "src");
    EXPECT_EQ(packed.status, 1) << Tail(packed.out);
    EXPECT_NE(packed.out.find("Too many files in a folder!"), std::string::npos);
    // The first file left out and the last are both named.
    EXPECT_NE(packed.out.find("d\\65535 |"), std::string::npos) << Tail(packed.out);
    EXPECT_NE(packed.out.find("d\\69999 |"), std::string::npos) << Tail(packed.out);
    fs::remove_all(box / "out");
    fs::create_directory(box / "out");
    const e2e::Result restored = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "out");
    EXPECT_EQ(restored.status, 0) << Tail(restored.out);
    size_t n = 0;
    for (auto it = fs::directory_iterator(box / "out/d"); it != fs::directory_iterator(); ++it) ++n;
    EXPECT_EQ(n, 65535u);
    fs::remove(box / "a.zlk");
  }
}

// Files past 2 GiB and 4 GiB are measured in 64 bits on every system (the C
// library's offsets are 32 bits on Windows): the solid modes leave out a
// file of 4 GiB or more with "deny" (their lists hold 32-bit sizes), and
// the Windows build packs a file of 2 GiB and more whole. Sparse files keep
// it cheap; packing 2 GiB of zeros is left to the Windows build, for which
// it is the point.
TEST(Limits, FilesPastTwoAndFourGiB) {
  ScratchDir box;
  fs::create_directory(box / "src");
  e2e::WriteFile(box / "src/small.txt", Text(3000, 11));
  const uint64_t kFourGiB = uint64_t{1} << 32;
  {
    FILE* f = std::fopen((box / "src/huge.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  fs::resize_file(box / "src/huge.bin", kFourGiB + 1);
  for (const char* sw : {"-s1", "-s2", "-s3"}) {
    SCOPED_TRACE(sw);
    const e2e::Result r = e2e::Run(e2e::kZelk, {"c", sw, "../a.zlk", "*"}, box / "src");
    EXPECT_EQ(r.status, 1) << Tail(r.out);
    const size_t at = r.out.find("huge.bin |");
    ASSERT_NE(at, std::string::npos) << Tail(r.out);
    EXPECT_NE(r.out.find("[deny]", at), std::string::npos) << Tail(r.out);
    fs::remove(box / "a.zlk");
  }
  fs::remove(box / "src/huge.bin");
  if (!e2e::WindowsUnderTest()) return;

  const uint64_t kTwoGiB = uint64_t{1} << 31;
  {
    FILE* f = std::fopen((box / "src/two.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("head", f);
    std::fclose(f);
  }
  fs::resize_file(box / "src/two.bin", kTwoGiB + 5);
  const e2e::Result packed = e2e::Run(e2e::kZelk, {"c", "-i0", "../a.zlk", "*"}, box / "src");
  ASSERT_EQ(packed.status, 0) << Tail(packed.out);
  const e2e::Result listed = e2e::Run(e2e::kBuiltZelk, {"l", "../a.zlk"}, box / "src");
  EXPECT_EQ(listed.status, 0) << Tail(listed.out);
  EXPECT_NE(listed.out.find(" " + std::to_string(kTwoGiB + 5) + "  two.bin"), std::string::npos)
      << Tail(listed.out);
}

// A block larger than the machine can hold is refused before anything is
// allocated, whether the switch or a stranger's archive header asks for it:
// "Not enough memory!" with its status, and nothing written. The child's
// address space is limited to what a small machine would give.
TEST(Limits, BlockPastTheMachinesMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory alone exceeds any such limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory alone exceeds any such limit";
#endif
#endif
  // Header: plain body, blocks of 2^30 bytes; one file record follows,
  // whose stream is never reached.
  const std::string huge = std::string("!zelk\x01\x00\x00\x00\x40\x01\x00", 12) +
                           std::string("\x20\x01" "big.bin\0" "\x00\x00\x00\x00", 14);
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"packing with -b1024m", {"c", "-b1024m", "a.zlk", "src"}},
      {"extracting a header that asks for it", {"x", "huge.zlk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir box;
    e2e::WriteTree(box.path(), {{"src/f.txt", Text(1000, 3)}});
    e2e::WriteFile(box / "huge.zlk", huge);
    const std::set<std::string> before = NamesBelow(box.path());
    e2e::ChildOptions opt;
    opt.memoryLimit = 256u << 20;
    e2e::Child run(e2e::kZelk, c.args, box.path(), opt);
    const e2e::Result r = run.Finish();
    EXPECT_EQ(r.status, 254) << Tail(r.out) << r.err;
    EXPECT_NE(r.out.find("\nNot enough memory!"), std::string::npos) << Tail(r.out);
    EXPECT_EQ(r.out.find("Memory usage"), std::string::npos) << Tail(r.out);
    EXPECT_EQ(NamesBelow(box.path()), before);
  }
}

}  // namespace
