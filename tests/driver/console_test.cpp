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
      // A control byte in a name is shown escaped, and pads as shown.
      {"cr\rover", "\r     cr\\x0dover  " + std::string(20, ' ') + std::string(20, '\b') + "\r  0%"},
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

// Every byte below 0x20 and 0x7F is shown as \xHH; the rest, bytes of
// UTF-8 names included, go out as they are.
TEST_F(Console, ShownNameEscapesControlBytes) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"esc\x1b[31m", "esc\\x1b[31m"},
      {"cr\rbs\btab\tnl\n", "cr\\x0dbs\\x08tab\\x09nl\\x0a"},
      {"\x01\x1f\x7f ~", "\\x01\\x1f\\x7f ~"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownName(c.name.c_str()), c.shown);
}

TEST_F(Console, PutChars) {
  EXPECT_EQ(Captured([] { PutChars(3, 'x'); }), "xxx");
  EXPECT_EQ(Captured([] { PutChars(0, 'x'); }), "");
  EXPECT_EQ(Captured([] { PutChars(-5, 'x'); }), "");
}

}  // namespace
