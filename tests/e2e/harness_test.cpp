// The harness itself: other end-to-end tests trust it to see every
// difference, so it is shown to see them.
#include "harness.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

namespace {

using e2e::ScratchDir;

TEST(Harness, MasksTimes) {
  EXPECT_EQ(e2e::MaskTimes("x\nTotal time: 123ms\n"), "x\nTotal time: Nms\n");
  EXPECT_EQ(e2e::MaskTimes("     a |\t45ms     b |\t0ms"), "     a |\tNms     b |\tNms");
  // Only a clock reading is masked.
  EXPECT_EQ(e2e::MaskTimes("\tms \t12 ms Total time: ms"), "\tms \t12 ms Total time: ms");
}

TEST(Harness, RunFeedsInputAndCapturesBytes) {
  ScratchDir box;
  const e2e::Result r = box.Run("/bin/sh", {"-c", "cat; printf '\\r\\b\\000'; pwd >&2; exit 3"}, std::string("in\0put", 6));
  EXPECT_EQ(r.out, std::string("in\0put\r\b\0", 9));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, box.path().string() + "\n");  // runs in the scratch directory
}

TEST(Harness, RunReportsSignalsAndMissingExecutables) {
  ScratchDir box;
  EXPECT_EQ(box.Run("/bin/sh", {"-c", "kill -9 $$"}).status, 128 + 9);
  EXPECT_EQ(box.Run((box / "missing").string(), {}).status, 127);
  EXPECT_EQ(e2e::Run("/bin/sh", {"-c", "sleep 30"}, box.path(), "", 200).status, -1);
}

// The two ways a fault case stops a run part way: a signal once it has
// written enough, and a file-size limit that makes writes fail like a full
// disk.
TEST(Harness, InterruptsAfterWritesAndLimitsFileSize) {
  ScratchDir box;
  e2e::Child writer("/bin/sh", {"-c", "while :; do printf '%01024d' 0; done > big"}, box.path());
  ASSERT_TRUE(writer.SignalAfterWritten(1 << 20, SIGTERM, 60000));
  EXPECT_EQ(writer.Finish().status, 128 + SIGTERM);
  EXPECT_GE(std::filesystem::file_size(box / "big"), 1u << 20);

  // A process that ends before its mark is not signalled.
  e2e::Child small("/bin/sh", {"-c", "echo short"}, box.path());
  EXPECT_FALSE(small.SignalAfterWritten(1 << 20, SIGTERM, 60000));
  EXPECT_EQ(small.Finish().status, 0);

  e2e::ChildOptions limited;
  limited.fileSizeLimit = 4096;
  e2e::Child capped("/bin/sh", {"-c", "trap '' XFSZ; head -c 10000 /dev/zero > capped; echo $? >&2"}, box.path(),
                    limited);
  const e2e::Result r = capped.Finish();
  EXPECT_EQ(std::filesystem::file_size(box / "capped"), 4096u);
  EXPECT_NE(r.err, "0\n");
}

TEST(Harness, ScratchDirIsRemovedWithReadOnlyEntries) {
  std::filesystem::path kept;
  {
    ScratchDir box;
    kept = box.path();
    e2e::WriteTree(box.path(), {{"d/f", "x", true}, {"d/", "", true}});
    ASSERT_TRUE(std::filesystem::exists(kept / "d/f"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Harness, CompareTreesSeesEveryDifference) {
  ScratchDir box;
  const std::vector<e2e::TreeEntry> tree = {
      {"a.txt", "alpha"}, {"empty/", ""}, {"sub/b.bin", std::string("\0\1\2", 3)}, {"sub/ro", "r", true}};
  e2e::WriteTree(box / "a", tree);
  e2e::WriteTree(box / "b", tree);
  EXPECT_EQ(e2e::CompareTrees(box / "a", box / "b"), "");

  // One difference of each kind, each named on its own line.
  e2e::WriteFile(box / "b/a.txt", "alphA");
  e2e::SetReadOnly(box / "b/sub/ro", false);
  std::filesystem::remove(box / "b/empty");
  e2e::WriteFile(box / "b/empty", "");
  e2e::WriteFile(box / "b/extra", "");
  std::filesystem::remove(box / "b/sub/b.bin");
  const std::string d = e2e::CompareTrees(box / "a", box / "b");
  EXPECT_NE(d.find("content differs: a.txt (sizes 5 and 5, first difference at byte 4)"), std::string::npos) << d;
  EXPECT_NE(d.find("read-only bit differs: sub/ro"), std::string::npos) << d;
  EXPECT_NE(d.find("kind differs: empty"), std::string::npos) << d;
  EXPECT_NE(d.find(": extra"), std::string::npos) << d;
  EXPECT_NE(d.find(": sub/b.bin"), std::string::npos) << d;
  EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 5) << d;
}

TEST(Harness, ReadsArchiveHeader) {
  ScratchDir box;
  e2e::WriteFile(box / "h", std::string("!zelk\x0d\x04\x03\x02\x01", 10));
  const e2e::ArchiveHeader h = e2e::ReadArchiveHeader(box / "h");
  EXPECT_TRUE(h.present && h.signature);
  EXPECT_EQ(h.flags, 0x0D);
  EXPECT_EQ(h.block, 0x01020304u);
  e2e::WriteFile(box / "short", "!zelk\x03\0\0\0");
  EXPECT_FALSE(e2e::ReadArchiveHeader(box / "short").present);
}

}  // namespace
