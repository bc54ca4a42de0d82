// The transform through the coder: blocks coded one after another into a
// stream with the model carried across them, decoded back in order; the
// run set-up; and damaged streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "help/help.h"
#include "coder_stream.h"
#include "engine.h"
#include "run_error.h"
#include "test_data.h"

namespace {

// The test program's coder and engine.
Coder& Tc() { return testsupport::TestCoder(); }
Engine& Te() { return testsupport::TestEngine(); }

Bytes* g_out = nullptr;
void Collect(const uint8_t* bytes, size_t n) { g_out->insert(g_out->end(), bytes, bytes + n); }

void AllocateEngine(int32_t block) { ASSERT_TRUE(testsupport::SetUpEngine(block)); }

// Codes the blocks into f as one stream ending in the end block.
void EncodeStream(FILE* f, const std::vector<Bytes>& blocks) {
  InitModel(Tc());
  testsupport::BindCoder(1, f);
  CoderStart(Tc());
  for (const Bytes& b : blocks) {
    HeldBlock h(b);
    EncodeBlock(Te(), Tc(), h.p(), h.n);
  }
  EncodeBlock(Te(), Tc(), nullptr, 0);
  CoderFlush(Tc());
  std::fflush(f);
}

TEST(RoundTrip, EveryBlockOfTheTableInBothOrders) {
  AllocateEngine(1 << 22);
  std::vector<Bytes> blocks;
  for (const Case& c : TransformCases()) blocks.push_back(c.data);
  for (int order = 0; order <= 1; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    st.order = static_cast<uint8_t>(order);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EncodeStream(f, blocks);
    std::rewind(f);
    InitModel(Tc());
    testsupport::BindCoder(2, f);
    CoderStart(Tc());
    CoderLoad(Tc());
    Bytes area(420 + static_cast<size_t>(st.block) + 1);
    for (size_t k = 0; k < blocks.size(); ++k) {
      Bytes out;
      g_out = &out;
      const uint32_t n = DecodeBlock(Te(), Tc(), area.data() + 420, Collect);
      ASSERT_EQ(n, blocks[k].size()) << "block " << k;
      ASSERT_TRUE(out == blocks[k]) << "block " << k;
    }
    Bytes none;
    g_out = &none;
    EXPECT_EQ(DecodeBlock(Te(), Tc(), area.data() + 420, Collect), 0u);
    EXPECT_TRUE(none.empty());
    std::fclose(f);
  }
}

TEST(RoundTrip, EndBlockCodesOnlyItsLength) {
  AllocateEngine(1 << 12);
  FILE* f = std::tmpfile();
  testing::internal::CaptureStdout();
  EncodeStream(f, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::rewind(f);
  InitModel(Tc());
  testsupport::BindCoder(2, f);
  CoderStart(Tc());
  CoderLoad(Tc());
  Bytes area(st.block + 1);
  Bytes out;
  g_out = &out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(DecodeBlock(Te(), Tc(), area.data(), Collect), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\bI");
  EXPECT_TRUE(out.empty());
  std::fclose(f);
}

TEST(RunSetUp, ReportsItsMemoryAndTheAssertionsLine) {
  st.block = 1 << 22;
  FILE* f = std::tmpfile();
  uint64_t total = 1000;
  testing::internal::CaptureStdout();
  ASSERT_EQ(PrepareEngine(Te(), testsupport::SettingsOfSt(), testsupport::ReportToConsole, total), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  // With the pipeline's 4207025 bytes the report comes to 21624593.
  EXPECT_EQ(total, 1000u + 17417568u);
  EXPECT_EQ(printed, "\n*  ASSERTIONS ENABLED  *");
  const int32_t info = st.info;
  st.info = 2;
  testing::internal::CaptureStdout();
  ReleaseEngine(Te());
  st.info = info;  // at -i2 the tests after this one would sort with the kernel alone
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Dravik hardcore calls:"), std::string::npos);
  EXPECT_EQ(Te().sa, nullptr);
  std::fclose(f);
}

// A stream holding one block of n symbols followed by the given primary
// index, written with the coder's own calls.
FILE* StreamWithPrimary(int32_t n, int32_t primary) {
  FILE* f = std::tmpfile();
  InitModel(Tc());
  testsupport::BindCoder(1, f);
  CoderStart(Tc());
  std::vector<int32_t> values(n + 1);
  Bytes runs(n);
  for (int32_t i = 0; i < n; ++i) values[i] = "banana"[i % 6];
  DcEncodeInt(Tc(), n, 0);
  DcEncode(Tc(), values.data(), runs.data(), n);
  DcEncodeInt(Tc(), primary, 0);
  CoderFlush(Tc());
  std::fflush(f);
  std::rewind(f);
  return f;
}

// Decodes the first block of f: 0 when that went through, else the status
// of the run's error.
int DecodeOne(FILE* f) {
  InitModel(Tc());
  testsupport::BindCoder(2, f);
  Bytes area(420 + static_cast<size_t>(st.block) + 1);
  Bytes out;
  g_out = &out;
  return testsupport::StatusOf([&] {
    CoderStart(Tc());
    CoderLoad(Tc());
    DecodeBlock(Te(), Tc(), area.data() + 420, Collect);
  });
}

TEST(DamagedStream, PrimaryIndexOutsideTheBlock) {
  AllocateEngine(4096);
  for (int32_t primary : {600, 601, 1 << 20}) {
    FILE* f = StreamWithPrimary(600, primary);
    EXPECT_EQ(DecodeOne(f), kExitDamaged) << primary;
    std::fclose(f);
  }
  // The last slot is still a valid primary index.
  FILE* f = StreamWithPrimary(600, 599);
  EXPECT_EQ(DecodeOne(f), 0);
  std::fclose(f);
}

// Coding a block while the tables it works in are out on loan would corrupt
// the borrower's data and the block: the assertion build stops at the first
// such block instead. A loan is one borrower at a time.
TEST(LendingDeathTest, NoBlockIsCodedWhileATableIsLent) {
  AllocateEngine(4096);
  FILE* f = std::tmpfile();
  InitModel(Tc());
  testsupport::BindCoder(1, f);
  CoderStart(Tc());
  HeldBlock h(RandomBytes(100, 3));
  EXPECT_DEATH(
      {
        (void)dravik3::LendIndexArea(Te());
        EncodeBlock(Te(), Tc(), h.p(), h.n);
      },
      "Lent");
  EXPECT_DEATH(
      {
        (void)dravik3::LendBucketTable(Te());
        EncodeBlock(Te(), Tc(), h.p(), h.n);
      },
      "Lent");
  EXPECT_DEATH(
      {
        (void)dravik3::LendIndexArea(Te());
        (void)dravik3::LendIndexArea(Te());
      },
      "indexLent");
  // Returned, both tables serve the transform again.
  EXPECT_EQ(dravik3::LendIndexArea(Te()).size(), 4u * 4096u);
  dravik3::ReturnIndexArea(Te());
  EXPECT_EQ(dravik3::LendBucketTable(Te()).size(), 4u * 65537u);
  dravik3::ReturnBucketTable(Te());
  EncodeBlock(Te(), Tc(), h.p(), h.n);
  std::fclose(f);
}

TEST(DamagedStream, BlockLongerThanTheBlockSize) {
  AllocateEngine(4096);
  FILE* f = std::tmpfile();
  EncodeStream(f, {RandomBytes(4096, 5)});
  std::rewind(f);
  st.block = 4095;
  EXPECT_EQ(DecodeOne(f), kExitDamaged);
  std::fclose(f);
}

}  // namespace
