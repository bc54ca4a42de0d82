// The status line as it reaches standard output when that is not a
// terminal: carriage returns, spaces and backspaces go out as they are.
#include <gtest/gtest.h>

#include "driver/driver.h"

namespace {

std::string Captured(void (*draw)()) {
  testing::internal::CaptureStdout();
  draw();
  return testing::internal::GetCapturedStdout();
}

class Console : public testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    g_progress = {0, 0};
  }
};

TEST_F(Console, PercentageAtLineStart) {
  struct Case {
    uint32_t total, done, n;
    const char* shown;
  };
  const Case cases[] = {
      {200, 0, 50, "\r 25%"},  {3, 0, 1, "\r 33%"},    {3, 1, 1, "\r 67%"},
      {100, 100, 0, "\r100%"}, {1000, 0, 4, "\r  0%"}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu, "\r100%"},
      // Nothing expected yet: 0 until something was handled, then 100.
      {0, 0, 0, "\r  0%"},     {0, 0, 7, "\r100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " " << c.done << " " << c.n);
    g_progress = {c.total, c.done};
    testing::internal::CaptureStdout();
    ShowProgress(c.n);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
    EXPECT_EQ(g_progress.done, c.done + c.n);
  }
}

TEST_F(Console, FileNamePadding) {
  const std::string ten = "abcdefghij";
  const std::string thirty = ten + ten + ten;
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      // The bare name, then enough spaces to wipe a longer name and as many
      // backspaces, so the cursor stands after the name's two spaces.
      {".\\dir\\" + ten, "\r     " + ten + "  " + std::string(20, ' ') + std::string(20, '\b') + "\r  0%"},
      {ten, "\r     " + ten + "  " + std::string(20, ' ') + std::string(20, '\b') + "\r  0%"},
      {".\\" + thirty, "\r     " + thirty + "  \r  0%"},
      {thirty + "k", "\r     " + thirty + "k  \r  0%"},
      {"dir\\", "\r       " + std::string(30, ' ') + std::string(30, '\b') + "\r  0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStdout();
    ShowFileName(c.path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
  }
}

// Genius mode starts the name in column 0 and draws no percentage.
TEST_F(Console, FileNameInGeniusMode) {
  st.solid = 3;
  testing::internal::CaptureStdout();
  ShowFileName(".\\d\\name.txt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\r     \rname.txt  " + std::string(22, ' ') + std::string(22, '\b'));
}

TEST_F(Console, PutChars) {
  EXPECT_EQ(Captured([] { PutChars(3, 'x'); }), "xxx");
  EXPECT_EQ(Captured([] { PutChars(0, 'x'); }), "");
  EXPECT_EQ(Captured([] { PutChars(-5, 'x'); }), "");
}

}  // namespace
