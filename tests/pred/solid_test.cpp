// The solid stream keeps exactly the sizes the file list recorded, whatever
// the files hold by the time they are read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "pred/pred.h"
#include "pred/pred_internal.h"

namespace {

FILE* FileWith(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

class SolidStream : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.settings.block = 65536;
    run_.settings.solid = SolidMode::kDirect;
    arch_ = std::tmpfile();
    archive_.BindWrite(arch_);
    pred_.Prepare(Direction::kCompress, archive_);
    pred_.BeginSolidStream();
  }
  void TearDown() override {
    pred_.Release();
    std::fclose(arch_);
  }
  // Appends a file holding bytes, recorded as size bytes long.
  bool Append(const std::string& bytes, uint32_t size) { return pred_.AppendSolidFile(FileWith(bytes), size); }
  std::string Pending() const {
    const std::span<const uint8_t> b = pred_.PendingBytes();
    return std::string(b.begin(), b.end());
  }

  FILE* arch_ = nullptr;
  ArchiveStream archive_;
  RunContext run_;
  Predator pred_{run_};
};

TEST_F(SolidStream, FilesThatChangedKeepTheirRecordedSizes) {
  EXPECT_TRUE(Append("abc", 3));
  EXPECT_FALSE(Append("de", 5));      // shrank: padded with zero bytes
  EXPECT_FALSE(Append("fghijk", 2));  // grew: cut
  EXPECT_TRUE(Append("", 0));
  EXPECT_EQ(Pending(), std::string("abcde\0\0\0fg", 10));
}

TEST_F(SolidStream, VanishedFileStandsAsZeros) {
  EXPECT_FALSE(pred_.AppendSolidFile(nullptr, 4));
  EXPECT_EQ(Pending(), std::string(4, '\0'));
}

TEST_F(SolidStream, FullBlockAreaStaysPendingUntilMoreComes) {
  const std::string block(65536, 'z');
  EXPECT_TRUE(Append(block, 65536));
  EXPECT_EQ(pred_.pending(), 65536);  // exactly full: not encoded yet
  EXPECT_TRUE(Append("+", 1));
  EXPECT_EQ(Pending(), "+");
}

}  // namespace
