// What the modes do at their edges: extracting over a restored tree,
// entries that are left out (and which of them count as failures), the
// archive never gathering itself, masks with directory parts or matching
// nothing, long names, the limits of the solid name area and the genius
// fragment table, the fragmentator's choice per file, and outputs that
// cannot be created.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "rng.h"

namespace {

// Deterministic text without zero bytes, and bytes of every value.
std::string Text(size_t size, unsigned seed) { return testsupport::WordText(size, seed); }
std::string Bytes(size_t size, unsigned seed) { return testsupport::RandomString(size, seed); }

namespace fs = std::filesystem;
using e2e::Result;
using e2e::ScratchDir;
using e2e::TreeEntry;

const std::string kTotal = "\nTotal time: ";

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& masks) {
  head.insert(head.end(), masks.begin(), masks.end());
  return head;
}

// Compresses in dir with the switch argument sw into archive, then restores
// into a fresh out directory.
Result Pack(const fs::path& dir, const std::string& sw, const std::string& archive,
            const std::vector<std::string>& masks, const std::string& exe = e2e::kZelk) {
  return e2e::Run(exe, Args({"c", sw, archive}, masks), dir);
}
Result Unpack(const fs::path& out, const std::string& archive, const std::string& exe = e2e::kZelk) {
  fs::create_directories(out);
  return e2e::Run(exe, {"x", archive}, out);
}

// ---- Per mode ---------------------------------------------------------------------

struct Mode {
  const char* name;
  std::string sw;  // switch argument, blocks of 64 KiB
  bool solid;      // smart or direct: one entry line per report
  bool genius;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class EachMode : public testing::TestWithParam<Mode> {
 protected:
  // How a report of the entry name with the status word reads.
  std::string StatusLine(const std::string& name, const std::string& word) const {
    return GetParam().solid || GetParam().genius ? "     " + name + " |[" + word + "] \n" : "\n     " + name + " |[" + word + "] ";
  }
};

const std::vector<TreeEntry> kTree = {
    {"a.txt", Text(3000, 1)},
    {"e", ""},
    {"ro.txt", Text(900, 2), true},
    {"sub/b.bin", Bytes(70000, 3)},
    {"sub/deeper/c.txt", Text(100, 4)},
    {"sub/empty/", ""},
};

// The second extraction over the restored tree restores nothing: every file
// exists, is reported "skip" (genius: silently), its data is decoded and
// dropped, and a file changed in between keeps its content and attributes.
TEST_P(EachMode, ExtractingTwiceOverwritesNothing) {
  const Mode& m = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  ASSERT_EQ(Pack(box / "src", m.sw, "../a.zlk", {"*"}).status, 0);
  const Result first = Unpack(box / "out", "../a.zlk");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(e2e::CountOf(first.out, "[skip]"), 0u);
  e2e::WriteFile(box / "out/a.txt", "changed");

  const Result second = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(e2e::ReadFile(box / "out/a.txt"), "changed");
  if (m.genius) {
    EXPECT_EQ(e2e::CountOf(second.out, "[skip]"), 0u) << second.out;
  } else {
    EXPECT_EQ(e2e::CountOf(second.out, "[skip]"), 5u) << second.out;
    for (const char* name : {"a.txt", "e", "ro.txt", "sub\\b.bin", "sub\\deeper\\c.txt"}) {
      EXPECT_EQ(e2e::CountOf(second.out, StatusLine(name, "skip")), 1u) << name << second.out;
    }
  }
  // The skipped data was decoded and dropped: no scratch file anywhere.
  EXPECT_EQ(e2e::RemoveScratchFiles(box / "out"), 0);

  // Nothing else changed, nothing was added.
  e2e::WriteFile(box / "out/a.txt", e2e::ReadFile(box / "src/a.txt"));
  e2e::RemoveScratchFiles(box / "out");
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

// Whatever stands at a file's name counts as existing: a directory stays a
// directory, a link is neither replaced nor written through. Both are
// skipped, which is no failure; the other files restore.
TEST_P(EachMode, EntriesOfOtherKindsAtFileNamesAreSkipped) {
  const Mode& m = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  ASSERT_EQ(Pack(box / "src", m.sw, "../a.zlk", {"*"}).status, 0);
  e2e::WriteTree(box.path(), {{"out/a.txt/", ""}, {"out/sub/", ""}, {"victim", "keep"}});
  fs::create_symlink("../../victim", box / "out/sub/b.bin");
  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(e2e::CountOf(restored.out, "[skip]"), m.genius ? 0u : 2u) << restored.out;
  EXPECT_EQ(e2e::ReadFile(box / "victim"), "keep");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(box / "out/a.txt")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(box / "out/sub/b.bin")));

  e2e::RemoveScratchFiles(box / "out");
  fs::remove(box / "out/a.txt");
  fs::remove(box / "out/sub/b.bin");
  fs::remove(box / "src/a.txt");
  fs::remove(box / "src/sub/b.bin");
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

// How an entry that cannot or must not be stored is handled.
enum class Kept {
  kLeftOut,    // not restored
  kEmpty,      // restored as an empty file (genius lists every file)
  kWhole,      // stored like any other file
};

struct OddEntry {
  const char* name;     // the entry below src
  int status;           // exit status of the compression; -1: not checked
  Kept nonGenius;       // what the other modes do with it
  Kept genius;
};

// Compresses a tree holding one odd entry beside ordinary ones, restores it
// and shows what became of the entry; the rest is restored as it was.
void CheckOddEntry(const Mode& m, const ScratchDir& box, const OddEntry& e, const std::string& archive,
                   const std::string& statusLine) {
  const Result packed = Pack(box / "src", m.sw, archive, {"*"});
  if (e.status >= 0) {
    EXPECT_EQ(packed.status, e.status) << packed.out;
  } else {
    EXPECT_TRUE(packed.status == 0 || packed.status == 1) << packed.out;
  }
  EXPECT_NE(packed.out.find(kTotal), std::string::npos) << packed.out;
  const Kept kept = m.genius ? e.genius : e.nonGenius;
  EXPECT_EQ(e2e::CountOf(packed.out, "[deny]"), kept == Kept::kWhole ? 0u : 1u) << packed.out;
  if (kept != Kept::kWhole) {
    EXPECT_EQ(e2e::CountOf(packed.out, statusLine), 1u) << packed.out;
  }

  // The archive's name is given relative to src.
  const Result restored = Unpack(box / "out", "../src/" + archive);
  EXPECT_EQ(restored.status, 0) << restored.out;
  e2e::RemoveScratchFiles(box / "out");
  // The tree as it should come back.
  const fs::path odd = box / "src" / e.name;
  if (kept == Kept::kLeftOut) {
    fs::remove(odd);
  } else if (kept == Kept::kEmpty) {
    fs::remove(odd);
    e2e::WriteFile(odd, "");
  }
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

const std::vector<TreeEntry> kBeside = {
    {"a.txt", Text(2000, 5)},
    {"sub/b.c", Text(400, 6)},
};

// A file that begins with the signature is a file like any other: stored
// and restored in every mode.
TEST_P(EachMode, FileBeginningWithTheSignatureIsStored) {
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  ASSERT_EQ(Pack(box / "src", "-s1", "old.zlk", {"a.txt"}).status, 0);
  CheckOddEntry(GetParam(), box, {"old.zlk", 0, Kept::kWhole, Kept::kWhole}, "../a.zlk",
                StatusLine("old.zlk", "deny"));
}

// Only the archive being written is left out, by what it is: where the walk
// meets it (new, or replacing an older archive of that name) it is "deny"
// without failure, in every mode; a copy of an archive beside it is stored.
TEST_P(EachMode, OnlyTheArchiveBeingWrittenIsLeftOut) {
  const Mode& m = GetParam();
  for (bool over : {false, true}) {
    SCOPED_TRACE(over ? "over an older archive" : "new archive");
    ScratchDir box;
    e2e::WriteTree(box / "src", kBeside);
    ASSERT_EQ(Pack(box / "src", "-s1", "copy.zlk", {"a.txt"}).status, 0);
    if (over) fs::copy_file(box / "src/copy.zlk", box / "src/a.zlk");
    const Result packed = Pack(box / "src", m.sw, "a.zlk", {"*"});
    EXPECT_EQ(packed.status, 0) << packed.out;
    EXPECT_EQ(e2e::CountOf(packed.out, "[deny]"), 1u) << packed.out;
    EXPECT_EQ(e2e::CountOf(packed.out, StatusLine("a.zlk", "deny")), 1u) << packed.out;
    const Result restored = Unpack(box / "out", "../src/a.zlk");
    EXPECT_EQ(restored.status, 0) << restored.out;
    fs::remove(box / "src/a.zlk");
    EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
  }
}

// Non-solid: the archive being written is a denied record of its own,
// attribute and the kind byte 0x80, counted in N.
TEST(DeniedRecord, TheArchiveBeingWrittenNonSolid) {
  ScratchDir box;
  const Result r = box.Run(e2e::kZelk, {"c", "a.zlk", "a.zlk"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(e2e::ReadFile(box / "a.zlk"), std::string("!zelk\x03\0\0\x40\0\x01\0\x20\x80", 14));
}

// A dangling link cannot be opened, by root either: "deny" and status 1;
// genius lists it all the same and restores an empty file.
TEST_P(EachMode, UnreadableFileIsDeniedAndFails) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a dangling link");
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  fs::create_symlink("nowhere", box / "src/gone.txt");
  CheckOddEntry(GetParam(), box, {"gone.txt", 1, Kept::kLeftOut, Kept::kEmpty}, "../a.zlk",
                StatusLine("gone.txt", "deny"));
}

// The same in a subdirectory, where genius mode writes the directory's
// block after the failure.
TEST_P(EachMode, UnreadableFileInSubdirectory) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a dangling link");
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  fs::create_symlink("nowhere", box / "src/sub/gone.c");
  CheckOddEntry(GetParam(), box, {"sub/gone.c", 1, Kept::kLeftOut, Kept::kEmpty}, "../a.zlk",
                StatusLine("sub\\gone.c", "deny"));
}

// A directory that may be read but not searched: the names in it are
// known and nothing else about them. Each is "deny" and the run fails;
// none is left out in silence. Root searches any directory, so the run
// gives up root for this.
TEST_P(EachMode, EntriesOfAnUnsearchableDirectoryAreDenied) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a directory without search permission");
  const Mode& m = GetParam();
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  e2e::WriteTree(box / "src", {{"shut/e.txt", Text(300, 7)}});
  fs::permissions(box.path(), fs::perms::all);  // the archive is written there
  fs::permissions(box / "src/shut", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  e2e::ChildOptions opt;
  opt.unprivileged = true;
  e2e::Child run(e2e::kZelk, {"c", m.sw, "../a.zlk", "*"}, box / "src", opt);
  const Result packed = run.Finish();
  fs::permissions(box / "src/shut", fs::perms::owner_all);
  if (packed.status == 127) GTEST_SKIP() << "the executable cannot be started as the user nobody";
  EXPECT_EQ(packed.status, 1) << packed.out;
  EXPECT_EQ(e2e::CountOf(packed.out, StatusLine("shut\\e.txt", "deny")), 1u) << packed.out;

  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 0) << restored.out;
  e2e::RemoveScratchFiles(box / "out");
  // Genius lists every file: the denied one comes back empty.
  fs::remove(box / "src/shut/e.txt");
  if (m.genius) e2e::WriteFile(box / "src/shut/e.txt", "");
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

// A link to a directory is not descended: "deny" without failure.
TEST_P(EachMode, LinkToDirectoryIsDeniedWithoutFailure) {
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  fs::create_directory_symlink("sub", box / "src/link");
  CheckOddEntry(GetParam(), box, {"link", 0, Kept::kLeftOut, Kept::kLeftOut}, "../a.zlk",
                StatusLine("link", "deny"));
}

// A pipe is never opened for its data (the run must not hang on it).
TEST_P(EachMode, FifoIsDenied) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("a named pipe");
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  ASSERT_EQ(mkfifo((box / "src/pipe").c_str(), 0644), 0);
  CheckOddEntry(GetParam(), box, {"pipe", -1, Kept::kLeftOut, Kept::kLeftOut}, "../a.zlk",
                StatusLine("pipe", "deny"));
}

// The archive being written is never gathered into itself, also when the
// mask covers it: it is reported and left out, without failure.
TEST_P(EachMode, ArchiveIsNotGatheredIntoItself) {
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  CheckOddEntry(GetParam(), box, {"a.zlk", 0, Kept::kLeftOut, Kept::kLeftOut}, "a.zlk",
                StatusLine("a.zlk", "deny"));
}

TEST_P(EachMode, ArchiveInSubdirectoryIsNotGatheredIntoItself) {
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  CheckOddEntry(GetParam(), box, {"sub/a.zlk", 0, Kept::kLeftOut, Kept::kLeftOut}, "sub/a.zlk", "a.zlk |[deny] ");
}

// The run keeps no file of its own in the user's directories: a ".list" of
// the user's is stored and restored like any other file and survives both
// runs, and one that is a link is read as its target and never written
// through.
TEST_P(EachMode, UsersListFileIsAnOrdinaryFile) {
  ScratchDir box;
  e2e::WriteTree(box / "src", {{".list", "mine\n"}, {"a.txt", Text(3000, 1)}, {"sub/.list", "also mine\n"}});
  e2e::WriteFile(box / "victim", "keep\n");
  fs::create_symlink("../../victim", box / "src/sub/.list2");
  const Result packed = Pack(box / "src", GetParam().sw, "../a.zlk", {"*"});
  ASSERT_EQ(packed.status, 0) << packed.out;
  EXPECT_EQ(e2e::ReadFile(box / "src/.list"), "mine\n");
  EXPECT_EQ(e2e::ReadFile(box / "victim"), "keep\n");
  const Result unpacked = Unpack(box / "out", "../a.zlk");
  ASSERT_EQ(unpacked.status, 0) << unpacked.out;
  e2e::RemoveScratchFiles(box / "out");
  EXPECT_EQ(e2e::ReadFile(box / "out/.list"), "mine\n");
  EXPECT_EQ(e2e::ReadFile(box / "out/sub/.list"), "also mine\n");
  EXPECT_EQ(e2e::ReadFile(box / "out/sub/.list2"), "keep\n");
  EXPECT_EQ(e2e::ReadFile(box / "victim"), "keep\n");
}

// An entry left out below the mask's directory is shown by its path there,
// as every other entry line shows it.
TEST_P(EachMode, DeniedEntryInSubdirectoryShowsItsPath) {
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  fs::create_directory_symlink("..", box / "src/sub/up");
  const Result packed = Pack(box / "src", GetParam().sw, "sub/a.zlk", {"*"});
  EXPECT_EQ(packed.status, 0) << packed.out;
  EXPECT_EQ(e2e::CountOf(packed.out, StatusLine("sub\\a.zlk", "deny")), 1u) << packed.out;
  EXPECT_EQ(e2e::CountOf(packed.out, StatusLine("sub\\up", "deny")), 1u) << packed.out;
}

// A mask's directory part is not stored: the matched entries come back
// below the extraction directory under their bare names. Both separators.
TEST_P(EachMode, MaskDirectoryPartIsNotStored) {
  for (const std::vector<std::string>& masks :
       {std::vector<std::string>{"src\\*.c", "src\\deep\\*"}, std::vector<std::string>{"src/*.c", "src/deep/*"}}) {
    SCOPED_TRACE(masks[0]);
    ScratchDir box;
    e2e::WriteTree(box.path(), {{"src/x.c", Text(300, 7)},
                                {"src/y.c", Text(200, 8)},
                                {"src/z.txt", Text(100, 9)},
                                {"src/deep/w.h", Text(50, 10)}});
    const Result packed = Pack(box.path(), GetParam().sw, "a.zlk", masks);
    EXPECT_EQ(packed.status, 0) << packed.out;
    const Result restored = Unpack(box / "out", "../a.zlk");
    EXPECT_EQ(restored.status, 0) << restored.out;
    e2e::RemoveScratchFiles(box / "out");
    e2e::WriteTree(box / "want", {{"x.c", Text(300, 7)}, {"y.c", Text(200, 8)}, {"w.h", Text(50, 10)}});
    EXPECT_EQ(e2e::CompareTrees(box / "want", box / "out"), "");
  }
}

// A mask that matches nothing writes nothing (the archive is the one made
// without it, byte for byte), but it is named and the run ends with status 1.
TEST_P(EachMode, MaskMatchingNothingWritesNothing) {
  ScratchDir box;
  e2e::WriteTree(box / "src", kBeside);
  const std::string& sw = GetParam().sw;
  ASSERT_EQ(Pack(box / "src", sw, "../plain.zlk", {"*.txt"}).status, 0);
  // A trailing separator names only a directory: a.txt/ matches nothing.
  const std::vector<std::string> none = {"nothing*", "missing/*", "zz?", "sub/*.none", "a.txt\\", "a.txt/"};
  std::vector<std::string> masks = none;
  masks.insert(masks.begin() + 1, "*.txt");
  const Result mixed = Pack(box / "src", sw, "../mixed.zlk", masks);
  EXPECT_EQ(mixed.status, 1);
  // Each is named as it was typed, in every mode.
  EXPECT_EQ(e2e::CountOf(mixed.out, "\nNo match: "), none.size()) << mixed.out;
  for (const std::string& mask : none) {
    EXPECT_EQ(e2e::CountOf(mixed.out, "\nNo match: " + mask), 1u) << mask;
  }
  EXPECT_EQ(e2e::ReadFile(box / "mixed.zlk"), e2e::ReadFile(box / "plain.zlk"));
  ASSERT_EQ(Pack(box / "src", sw, "../none.zlk", {}).status, 0);
  EXPECT_EQ(Pack(box / "src", sw, "../nomatch.zlk", {"nothing*", "missing\\*"}).status, 1);
  EXPECT_EQ(e2e::ReadFile(box / "nomatch.zlk"), e2e::ReadFile(box / "none.zlk"));
}

// Two masks that store the same name at the extraction directory's level:
// the second entry would be unrecoverable, so it is not stored; it is named
// and the run ends with status 1. The first restores.
TEST_P(EachMode, SameNameFromTwoMasksIsNamed) {
  ScratchDir box;
  e2e::WriteTree(box / "src", {{"d1/readme", "first\n"}, {"d2/readme", "second\n"}, {"d1/sub/a", "a"}, {"d2/sub/b", "b"}});
  const Result packed = Pack(box / "src", GetParam().sw, "../a.zlk", {"d1/readme", "d2/readme", "d1/sub", "d2/sub"});
  EXPECT_EQ(packed.status, 1) << packed.out;
  EXPECT_EQ(e2e::CountOf(packed.out, "\nLeft out, a name stored before: d2\\readme"), 1u) << packed.out;
  EXPECT_EQ(e2e::CountOf(packed.out, "\nLeft out, a name stored before: d2\\sub"), 1u) << packed.out;
  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 0) << restored.out;
  e2e::WriteTree(box / "want", {{"readme", "first\n"}, {"sub/a", "a"}});
  EXPECT_EQ(e2e::CompareTrees(box / "want", box / "out"), "");
}

// Masks that match only directories restore the directories (with their
// contents) and no file.
TEST_P(EachMode, MasksMatchingOnlyDirectories) {
  ScratchDir box;
  e2e::WriteTree(box / "src", {{"d1/", ""}, {"d2/e/", ""}, {"f.txt", "file"}, {"g/h.txt", "other"}});
  const Result packed = Pack(box / "src", GetParam().sw, "../a.zlk", {"d*"});
  EXPECT_EQ(packed.status, 0) << packed.out;
  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 0) << restored.out;
  e2e::WriteTree(box / "want", {{"d1/", ""}, {"d2/e/", ""}});
  // Not even a scratch file: no level with files was restored.
  EXPECT_EQ(e2e::CompareTrees(box / "want", box / "out"), "");
}

// Names up to the 255 bytes a file system allows, also two that share their
// first 78 characters, at the top and in a subdirectory.
TEST_P(EachMode, LongNamesRestore) {
  const std::string stem(78, 'n');
  ScratchDir box;
  e2e::WriteTree(box / "src", {{stem + "a", Text(500, 11)},
                               {stem + "b", Text(600, 12)},
                               {std::string(100, 'm') + ".txt", Text(700, 13)},
                               {std::string(255, 'l'), Bytes(800, 14)},
                               {"sub/" + std::string(251, 'k') + ".bin", Bytes(900, 15)},
                               {"sub/" + stem, ""}});
  const Result packed = Pack(box / "src", GetParam().sw, "../a.zlk", {"*"});
  EXPECT_EQ(packed.status, 0) << packed.out;
  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 0) << restored.out;
  e2e::RemoveScratchFiles(box / "out");
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

// Names that end with a dot or a space beside the names without them
// ("a." and "a", "d." and "d"), as a directory made through another system
// holds them. Windows drops the dot or space when it reads a path; the
// Windows build still stores each entry with its own bytes, never its
// neighbour's. The POSIX build restores them (the Windows build refuses
// such names when it restores).
TEST_P(EachMode, NamesEndingWithADotOrASpaceKeepTheirOwnBytes) {
  ScratchDir box;
  e2e::WriteTree(box / "src", {{"a", Text(500, 21)},
                               {"a.", Text(300, 22)},
                               {"b", Text(400, 23)},
                               {"b ", Text(200, 24)},
                               {"d/x", Text(600, 25)},
                               {"d./x", Text(100, 26)}});
  const Result packed = Pack(box / "src", GetParam().sw, "../a.zlk", {"*"});
  EXPECT_EQ(packed.status, 0) << packed.out;
  const Result restored = Unpack(box / "out", "../a.zlk", e2e::kBuiltZelk);
  EXPECT_EQ(restored.status, 0) << restored.out;
  e2e::RemoveScratchFiles(box / "out");
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

// On extraction a regular file stands where the archive restores a
// directory: the directory cannot be made ("fail"), nothing below it is
// written, the file is untouched, the rest restores, status 1.
TEST_P(EachMode, DirectoryBlockedByFileFails) {
  ScratchDir box;
  e2e::WriteTree(box / "src", {{"a.txt", Text(800, 16)}, {"d/b.txt", Text(900, 17)}, {"d/c.txt", Text(50, 18)},
                               {"d/e/f.txt", Text(60, 19)}, {"z.txt", Text(700, 20)}});
  ASSERT_EQ(Pack(box / "src", GetParam().sw, "../a.zlk", {"*"}).status, 0);
  e2e::WriteFile(box / "out/d", "blocker");
  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 1) << restored.out;
  EXPECT_GE(e2e::CountOf(restored.out, "[fail]"), 1u) << restored.out;
  EXPECT_NE(restored.out.find(kTotal), std::string::npos) << restored.out;
  EXPECT_EQ(e2e::ReadFile(box / "out/d"), "blocker");
  e2e::RemoveScratchFiles(box / "out");
  e2e::WriteTree(box / "want", {{"a.txt", Text(800, 16)}, {"d", "blocker"}, {"z.txt", Text(700, 20)}});
  EXPECT_EQ(e2e::CompareTrees(box / "want", box / "out"), "");
}

// A genius directory holding only empty files stores their list and no
// fragment; they come back as empty files.
TEST_P(EachMode, OnlyEmptyFiles) {
  ScratchDir box;
  e2e::WriteTree(box / "src", {{"e1", ""}, {"e2.txt", ""}, {"d/e3.c", ""}, {"d/f/e4", ""}, {"d/f/g/", ""}});
  const Result packed = Pack(box / "src", GetParam().sw, "../a.zlk", {"*"});
  EXPECT_EQ(packed.status, 0) << packed.out;
  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 0) << restored.out;
  e2e::RemoveScratchFiles(box / "out");
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, EachMode,
                         testing::Values(Mode{"NonSolid", "-b64k", false, false}, Mode{"Smart", "-s1b64k", true, false},
                                         Mode{"Direct", "-s2b64k", true, false},
                                         Mode{"Genius", "-s3b64k", false, true}),
                         [](const testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

// ---- The solid name area ----------------------------------------------------------

// Blocks of 4 KiB give a name area of 16 KiB: 600 files overflow it.
TEST(SolidNameArea, FullEndsTheRun) {
  ScratchDir box;
  std::vector<TreeEntry> many;
  for (int i = 0; i < 600; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
  e2e::WriteTree(box / "src", many);
  for (const char* sw : {"-s1b4k", "-s2b4k"}) {
    for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
      SCOPED_TRACE(std::string(sw) + " " + exe);
      const Result r = Pack(box / "src", sw, "../a.zlk", {"*"}, exe);
      EXPECT_EQ(r.status, 253) << r.err;
      EXPECT_TRUE(r.out.ends_with("\nBlock too small for solid mode!")) << r.out;
    }
  }
}

// The same block with a few files is fine.
TEST(SolidNameArea, FewFilesFit) {
  ScratchDir box;
  std::vector<TreeEntry> few;
  for (int i = 0; i < 50; ++i) few.push_back({"f" + std::to_string(i) + ".txt", Text(100 + i, i)});
  e2e::WriteTree(box / "src", few);
  const Result packed = Pack(box / "src", "-s1b4k", "../a.zlk", {"*"});
  EXPECT_EQ(packed.status, 0) << packed.out;
  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");
}

// ---- The genius fragment table ------------------------------------------------------

const std::string kGeniusFull = "\nBuffer too small for genius mode!";

// With blocks of 64 bytes every 64-byte part of a file is a fragment: 9361
// fit, one byte more makes the 9362nd.
TEST(GeniusFragments, BigFileWithSmallBlock) {
  ScratchDir box;
  e2e::WriteTree(box / "src", {{"big.bin", Bytes(9361 * 64 + 1, 21)}});
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    const Result r = Pack(box / "src", "-s3b64", "../a.zlk", {"*"}, exe);
    EXPECT_EQ(r.status, 252) << r.err;
    EXPECT_TRUE(r.out.ends_with(kGeniusFull)) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  }
}

// One-byte files of one value share a signature, so 9361 of them form one
// group: the table's last record is used, and they restore.
TEST(GeniusFragments, ManySmallFiles) {
  ScratchDir box;
  std::vector<TreeEntry> files;
  for (int i = 0; i < 9361; ++i) files.push_back({"f" + std::to_string(i), "a"});
  e2e::WriteTree(box / "src", files);
  const Result packed = Pack(box / "src", "-s3", "../a.zlk", {"*"});
  EXPECT_EQ(packed.status, 0) << packed.out.substr(0, 300);
  const Result restored = Unpack(box / "out", "../a.zlk");
  EXPECT_EQ(restored.status, 0) << restored.out.substr(0, 300);
  e2e::RemoveScratchFiles(box / "out");
  EXPECT_EQ(e2e::CompareTrees(box / "src", box / "out"), "");

  e2e::WriteFile(box / "src/g", "a");
  const Result full = Pack(box / "src", "-s3", "../b.zlk", {"*"});
  EXPECT_EQ(full.status, 252) << full.err;
  EXPECT_TRUE(full.out.ends_with(kGeniusFull));
}

// The table holds one directory's fragments: two directories of 4700 each
// are fine.
TEST(GeniusFragments, LimitIsPerDirectory) {
  ScratchDir box;
  std::vector<TreeEntry> files;
  for (int i = 0; i < 4700; ++i) {
    files.push_back({"p/f" + std::to_string(i), "a"});
    files.push_back({"q/f" + std::to_string(i), "b"});
  }
  e2e::WriteTree(box / "src", files);
  const Result packed = Pack(box / "src", "-s3", "../a.zlk", {"*"});
  EXPECT_EQ(packed.status, 0) << packed.out.substr(packed.out.size() > 300 ? packed.out.size() - 300 : 0);
}

// ---- The fragmentator's choice per non-solid file -------------------------------------

struct FragFile {
  const char* name;
  std::string data;
  bool auto_;         // -f1 takes it through the fragmentator
};
void PrintTo(const FragFile& f, std::ostream* os) { *os << f.name; }

class Fragmentator : public testing::TestWithParam<FragFile> {};

// -f0 never, -f2 always, -f1 for a file of at least 200 bytes with a zero
// byte among its first 200: shown by the letter "f" right after the entry
// line and by bit 1 of the file record's flag byte (bit 0 is the sorting
// order). Every choice restores the file.
TEST_P(Fragmentator, ChoicePerFile) {
  const FragFile& f = GetParam();
  for (int fragmode = 0; fragmode <= 2; ++fragmode) {
    SCOPED_TRACE("-f" + std::to_string(fragmode));
    const bool frag = fragmode == 2 || (fragmode == 1 && f.auto_);
    ScratchDir box;
    e2e::WriteFile(box / "src" / f.name, f.data);
    const Result packed = Pack(box / "src", "-f" + std::to_string(fragmode) + "b64k", "../a.zlk", {f.name});
    EXPECT_EQ(packed.status, 0) << packed.out;
    const std::string entry = "\n     " + std::string(f.name) + " |";
    EXPECT_EQ(e2e::CountOf(packed.out, entry + "f"), frag ? 1u : 0u) << packed.out;
    EXPECT_EQ(e2e::CountOf(packed.out, entry), 1u) << packed.out;
    const std::string archive = e2e::ReadFile(box / "a.zlk");
    ASSERT_GT(archive.size(), 14u);
    EXPECT_EQ(static_cast<unsigned char>(archive[13]), frag ? 0x03 : 0x01);
    const Result restored = Unpack(box / "out", "../a.zlk");
    EXPECT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(e2e::ReadFile(box / "out" / f.name), f.data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Fragmentator,
    testing::Values(FragFile{"zero_early.bin", Text(5, 1) + std::string(1, '\0') + Text(294, 2), true},
                    FragFile{"zero_at_200th.bin", Text(199, 3) + std::string(1, '\0') + Text(50, 4), true},
                    FragFile{"text.txt", Text(5000, 7), false},
                    FragFile{"zeros_199.bin", std::string(199, '\0'), false},
                    FragFile{"empty", "", false},
                    FragFile{"zero_at_201st.bin", Text(200, 5) + std::string(1, '\0') + Text(49, 6), false},
                    FragFile{"zeros_200.bin", std::string(200, '\0'), true},
                    FragFile{"zero_first.bin", std::string(1, '\0') + Text(299, 8), true}),
    [](const testing::TestParamInfo<FragFile>& i) {
      std::string n = i.param.name;
      for (char& c : n) {
        if (c == '.') c = '_';
      }
      return n;
    });

// A file of exactly the block size with the fragmentator forced: a change of
// statistics in the middle cuts it there, and the rest, carried, becomes the
// second block (50% of the bytes each); a uniform file is one block.
TEST(FragmentatorForced, FileOfExactlyTheBlockSize) {
  struct Case {
    const char* name;
    std::string data;
    std::string line;
  };
  const std::string enc = "\bD\bW\bE";
  const Case cases[] = {
      {"halves.bin", Text(32768, 8) + std::string(32768, '\0'),
       "|f" + enc + "\r 50%" + enc + "\r100%\r100%\tNms"},
      {"uniform.txt", Text(65536, 9), "|f" + enc + "\r100%\r100%\tNms"},
  };
  for (const Case& c : cases) {
    for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
      SCOPED_TRACE(std::string(c.name) + " " + exe);
      ScratchDir box;
      e2e::WriteFile(box / "src" / c.name, c.data);
      const Result packed = Pack(box / "src", "-f2b64k", "../a.zlk", {c.name}, exe);
      EXPECT_EQ(packed.status, 0) << packed.err;
      EXPECT_EQ(e2e::CountOf(e2e::MaskTimes(packed.out), "\n     " + std::string(c.name) + " " + c.line), 1u)
          << packed.out;
      const Result restored = Unpack(box / "out", "../a.zlk", exe);
      EXPECT_EQ(restored.status, 0) << restored.err;
      EXPECT_EQ(e2e::ReadFile(box / "out" / c.name), c.data);
    }
  }
}

}  // namespace
