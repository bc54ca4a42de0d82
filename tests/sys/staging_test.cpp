// Temporary storage: scratch files no name reaches, staged outputs that
// appear under their final name only when complete, and the removal of
// what a run leaves when it ends early. Every case runs both roads: unnamed
// files (where the file system has them) and temporary names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "sys/sys.h"
#include "sys/sys_internal.h"
#include "scratch_tree.h"

namespace {

namespace fs = std::filesystem;

class Staging : public testing::TestWithParam<bool>, protected testsupport::ScratchTree {
 protected:
  Staging() : ScratchTree("zelk-stage") {}
  void SetUp() override { sys::internal::ForceNamedTemps(GetParam()); }
  void TearDown() override {
    sys::internal::ForceNamedTemps(false);
    sys::internal::SetTempNames({});
  }
  // The names in a directory of the scratch tree.
  std::set<std::string> Names(const std::string& rel = "") const {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(P(rel))) n.insert(e.path().filename());
    return n;
  }
};

INSTANTIATE_TEST_SUITE_P(Roads, Staging, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Named" : "Unnamed"; });

// An archive replaces the old one only when committed; until then the old
// one stands as it was, and its permission bits carry over.
TEST_P(Staging, ArchiveReplacesTheOldOneWhenComplete) {
  Write("a.zlk", "old archive");
  ASSERT_EQ(chmod(P("a.zlk").c_str(), 0640), 0);
  sys::StagedFile s;
  ASSERT_TRUE(sys::Stage(A("a.zlk"), sys::StageKind::kArchive, s));
  std::fputs("new archive", s.file());
  std::fflush(s.file());
  EXPECT_EQ(Read("a.zlk"), "old archive");
  EXPECT_FALSE(sys::IdOf(s.file()) == sys::IdOf(A("a.zlk")));
  ASSERT_EQ(sys::Commit(s), sys::CommitResult::kDone);
  EXPECT_EQ(Read("a.zlk"), "new archive");
  EXPECT_EQ(Mode("a.zlk"), 0640u);
  EXPECT_EQ(Names(), std::set<std::string>{"a.zlk"});
  EXPECT_EQ(sys::internal::LiveTemps(), 0);
}

TEST_P(Staging, ArchiveDiscardedLeavesTheOldOne) {
  Write("a.zlk", "old");
  sys::StagedFile s;
  ASSERT_TRUE(sys::Stage(A("a.zlk"), sys::StageKind::kArchive, s));
  std::fputs("partial", s.file());
  sys::Discard(s);
  EXPECT_EQ(Read("a.zlk"), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"a.zlk"});
  // A new archive that is discarded leaves nothing at all.
  ASSERT_TRUE(sys::Stage(A("b.zlk"), sys::StageKind::kArchive, s));
  sys::Discard(s);
  EXPECT_EQ(Names(), std::set<std::string>{"a.zlk"});
}

// A final name that is a link to a file replaces the file it points to;
// one that holds a directory cannot take an archive.
TEST_P(Staging, ArchiveThroughALinkAndOntoADirectory) {
  fs::create_directory(P("real"));
  Write("real/a.zlk", "old");
  fs::create_symlink("real/a.zlk", P("link.zlk"));
  sys::StagedFile s;
  ASSERT_TRUE(sys::Stage(A("link.zlk"), sys::StageKind::kArchive, s));
  std::fputs("new", s.file());
  ASSERT_EQ(sys::Commit(s), sys::CommitResult::kDone);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(P("link.zlk"))));
  EXPECT_EQ(Read("real/a.zlk"), "new");
  EXPECT_EQ(Names("real"), std::set<std::string>{"a.zlk"});
  fs::create_directory(P("dir.zlk"));
  EXPECT_FALSE(sys::Stage(A("dir.zlk"), sys::StageKind::kArchive, s));
  EXPECT_EQ(s.file(), nullptr);
}

// A restored file appears complete or not at all, and never replaces what
// appeared at its name meanwhile.
TEST_P(Staging, RestoredFileNeverReplaces) {
  for (sys::StageKind kind : {sys::StageKind::kRestored, sys::StageKind::kRestoredReopened}) {
    SCOPED_TRACE(static_cast<int>(kind));
    sys::StagedFile s;
    ASSERT_TRUE(sys::Stage(A("f"), kind, s));
    std::fputs("restored", s.file());
    EXPECT_FALSE(fs::exists(fs::symlink_status(P("f"))));
    Write("f", "user's");
    EXPECT_EQ(sys::Commit(s), sys::CommitResult::kExists);
    EXPECT_EQ(Read("f"), "user's");
    EXPECT_EQ(Names(), std::set<std::string>{"f"});
    fs::remove(P("f"));

    ASSERT_TRUE(sys::Stage(A("f"), kind, s));
    std::fputs("restored", s.file());
    ASSERT_EQ(sys::Commit(s, sys::kAttrReadOnly), sys::CommitResult::kDone);
    EXPECT_EQ(Read("f"), "restored");
    EXPECT_EQ(Mode("f") & 0222, 0u);
    EXPECT_EQ(Names(), std::set<std::string>{"f"});
    fs::permissions(P("f"), fs::perms::owner_write, fs::perm_options::add);
    fs::remove(P("f"));
  }
  EXPECT_EQ(sys::internal::LiveTemps(), 0);
}

// A link planted at the name a staged file tries first is never written
// through: another name is taken.
TEST_P(Staging, PlantedLinkAtTheTemporaryName) {
  Write("outside", "keep");
  fs::create_symlink("outside", P(".zelk-planted"));
  sys::internal::SetTempNames({".zelk-planted"});
  sys::StagedFile s;
  ASSERT_TRUE(sys::Stage(A("f"), sys::StageKind::kRestoredReopened, s));
  std::fputs("restored", s.file());
  ASSERT_EQ(sys::Commit(s), sys::CommitResult::kDone);
  EXPECT_EQ(Read("outside"), "keep");
  EXPECT_EQ(Read("f"), "restored");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(P(".zelk-planted"))));
  EXPECT_EQ(Names(), (std::set<std::string>{".zelk-planted", "f", "outside"}));
}

// A staged file that was closed is reopened only while it is still the
// very file staged: a link or another file put at its name is refused, and
// then it is not named either.
TEST_P(Staging, ReopenOnlyTheFileStaged) {
  sys::StagedFile s;
  ASSERT_TRUE(sys::Stage(A("f"), sys::StageKind::kRestoredReopened, s));
  ASSERT_TRUE(sys::CloseStaged(s));
  FILE* again = sys::ReopenStaged(s);
  ASSERT_NE(again, nullptr);
  std::fputs("part", again);
  std::fclose(again);
  if (!s.named()) {
    // Unnamed, with a descriptor kept open: no name to plant anything at.
    ASSERT_EQ(sys::Commit(s), sys::CommitResult::kDone);
    EXPECT_EQ(Read("f"), "part");
    return;
  }

  const fs::path temp = fs::path(sys::internal::StateOf(s).temp);
  Write("outside", "keep");
  fs::remove(temp);
  fs::create_symlink(P("outside"), temp);
  EXPECT_EQ(sys::ReopenStaged(s), nullptr);
  EXPECT_EQ(sys::Commit(s), sys::CommitResult::kFailed);
  EXPECT_EQ(Read("outside"), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("f"))));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp)));  // not ours: left alone
  EXPECT_EQ(sys::internal::LiveTemps(), 0);
}

// Restored files are staged only where the path leads without a link.
TEST_P(Staging, RestoredNeverThroughALinkedDirectory) {
  fs::create_directory(P("outside"));
  fs::create_symlink("outside", P("lnk"));
  sys::StagedFile s;
  EXPECT_FALSE(sys::Stage(A("lnk\\f"), sys::StageKind::kRestored, s));
  EXPECT_FALSE(sys::Stage(A("lnk\\f"), sys::StageKind::kRestoredReopened, s));
  EXPECT_TRUE(fs::is_empty(P("outside")));
}

// What a run leaves when it ends early: the fatal exit removes every
// temporary name, and so does an exit signal, which then ends the process by
// that same signal. Final names are never touched.
TEST_P(Staging, EarlyEndRemovesTemporaryNames) {
  Write("a.zlk", "old");
  for (int sig : {0, SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sys::InstallExitCleanup();
      sys::StagedFile a, r, n;
      const bool ok = sys::Stage(A("a.zlk"), sys::StageKind::kArchive, a) &&
                      sys::Stage(A("r"), sys::StageKind::kRestored, r) &&
                      sys::Stage(A("n"), sys::StageKind::kRestoredReopened, n);
      if (!ok) _exit(3);
      std::fputs("partial", a.file());
      std::fflush(a.file());
      if (sig == 0) {
        sys::RemoveTemps();
        _exit(0);
      }
      raise(sig);
      _exit(4);  // not reached
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    if (sig == 0) {
      EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    } else {
      EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << ws;
    }
    EXPECT_EQ(Names(), std::set<std::string>{"a.zlk"});
    EXPECT_EQ(Read("a.zlk"), "old");
  }
}

}  // namespace

namespace {

// The leftovers of runs that are no longer alive go, and nothing else: not
// the files of a run still going (this one, or the process that started
// the tests), not those of another machine, not a name of another form, a
// link or a directory.
TEST(Leftovers, OnlyThoseOfRunsNoLongerAlive) {
  testsupport::ScratchTree tree("zelk-leftovers");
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
  // Its tag is taken while it lives; then it ends.
  const sys::RunTag dead = sys::internal::TagOfProcess(static_cast<uint64_t>(child));
  close(gate[1]);
  close(gate[0]);
  int ws;
  ASSERT_EQ(waitpid(child, &ws, 0), child);
  const sys::RunTag self = sys::internal::TagOfProcess(static_cast<uint64_t>(getpid()));
  const sys::RunTag parent = sys::internal::TagOfProcess(static_cast<uint64_t>(getppid()));
  sys::RunTag elsewhere = dead;
  elsewhere.host ^= 1;
  sys::RunTag reused = self;  // this process's number, but another start
  reused.start += 1;

  const std::string leftover = sys::TempPrefix(dead) + "abcdefghijkl";
  const std::string reusedLeftover = sys::TempPrefix(reused) + "abcdefghijkl";
  const std::set<std::string> kept = {
      sys::TempPrefix(self) + "abcdefghijkl",  sys::TempPrefix(parent) + "abcdefghijkl",
      sys::TempPrefix(elsewhere) + "abcdefghijkl", sys::TempPrefix(dead) + "abcdefghijk",
      ".zelk-abcdefghijkl",  "user" + leftover,  sys::TempPrefix(dead) + "linkedlinked",
      sys::TempPrefix(dead) + "directory000"};
  for (const std::string& n : kept) tree.Write(n, "keep");
  fs::remove(tree.P(sys::TempPrefix(dead) + "linkedlinked"));
  fs::create_symlink("user" + leftover, tree.P(sys::TempPrefix(dead) + "linkedlinked"));
  fs::remove(tree.P(sys::TempPrefix(dead) + "directory000"));
  fs::create_directory(tree.P(sys::TempPrefix(dead) + "directory000"));
  tree.Write(leftover, "left");
  const bool knowsStarts = self.start != 0;
  if (knowsStarts) tree.Write(reusedLeftover, "left");

  sys::RemoveLeftovers(tree.root().string());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(tree.root())) names.insert(e.path().filename());
  EXPECT_EQ(names, kept);
}

// A temporary name holds its run's tag and nothing else passes for one.
TEST(Leftovers, TemporaryNamesAndTheirTags) {
  const sys::RunTag tag{0x00ab12cdu, 4194304, 18446744073709551615ull};
  sys::RunTag got;
  const std::string name = sys::TempPrefix(tag) + "0123456789az";
  EXPECT_EQ(name, ".zelk-00ab12cd-4194304-18446744073709551615-0123456789az");
  ASSERT_TRUE(sys::ParseTempName(name, got));
  EXPECT_EQ(got, tag);
  for (const char* bad : {".zelk-00ab12cd-1-2-0123456789a", ".zelk-00ab12cd-1-2-0123456789abc",
                          ".zelk-00AB12CD-1-2-0123456789az", ".zelk-00ab12c-1-2-0123456789az",
                          ".zelk-00ab12cd--2-0123456789az", ".zelk-00ab12cd-1-18446744073709551616-0123456789az",
                          ".zelk-00ab12cd-1-2-0123456789A_", ".zelk-0123456789az", "zelk-00ab12cd-1-2-0123456789az",
                          ".zelk-00ab12cd-1-2-0123456789az.zlk"}) {
    EXPECT_FALSE(sys::ParseTempName(bad, got)) << bad;
  }
}

}  // namespace
