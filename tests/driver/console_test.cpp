// The status line as it reaches standard output when that is not a
// terminal: carriage returns, spaces and backspaces go out as they are.
#include <gtest/gtest.h>

#include "driver/driver.h"

namespace {

template <class Draw>
std::string Captured(Draw draw) {
  testing::internal::CaptureStdout();
  draw();
  return testing::internal::GetCapturedStdout();
}

class Console : public testing::Test {
 protected:
  ::Console con_{stdout};
  Progress progress_;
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
    RunContext run;
    run.SetConsole(&con_);
    run.progress = {c.total, c.done};
    testing::internal::CaptureStdout();
    run.ShowProgress(c.n);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
    EXPECT_EQ(run.progress.done, c.done + c.n);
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
    con_.ShowFileName(c.path.c_str(), false, progress_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
  }
}

// Genius mode starts the name in column 0 and draws no percentage.
TEST_F(Console, FileNameInGeniusMode) {
  testing::internal::CaptureStdout();
  con_.ShowFileName(".\\d\\name.txt", true, progress_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\r     \rname.txt  " + std::string(22, ' ') + std::string(22, '\b'));
}

// Every byte a terminal would act on is shown as \xHH: below 0x20, 0x7F,
// 0x80-0x9F outside well-formed UTF-8, and the UTF-8 form of a C1 control;
// the rest, UTF-8 names and 8-bit code pages' letters, go out as they are.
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
      // Well-formed sequences whose later bytes lie in 0x80-0x9F.
      {"\xE2\x82\xAC \xE4\xB8\x80 \xF0\x9F\x98\x80", "\xE2\x82\xAC \xE4\xB8\x80 \xF0\x9F\x98\x80"},
      // 0x9B on its own opens a control sequence on an 8-bit terminal.
      {"csi\x9b[2J", "csi\\x9b[2J"},
      {"\x80\x9f\xa0\xe9t\xe9", "\\x80\\x9f\xa0\xe9t\xe9"},
      // The UTF-8 form of U+009B, which a UTF-8 terminal acts on too.
      {"\xC2\x9b[2J", "\\xc2\\x9b[2J"},
      // Not well-formed: a cut sequence, an overlong form, a surrogate,
      // past U+10FFFF; the lead byte (0xA0 and up) stays, 0x80-0x9F do not.
      {"\xE2\x82", "\xE2\\x82"},
      {"\xC0\x80", "\xC0\\x80"},
      {"\xED\xA0\x80", "\xED\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownName(c.name.c_str()), c.shown) << c.shown;
  EXPECT_EQ(ShownName("csi\x9b\x1b", true), "csi\\x9B\\x1B");
}

TEST_F(Console, PutChars) {
  EXPECT_EQ(Captured([&] { con_.PutChars(3, 'x'); }), "xxx");
  EXPECT_EQ(Captured([&] { con_.PutChars(0, 'x'); }), "");
  EXPECT_EQ(Captured([&] { con_.PutChars(-5, 'x'); }), "");
}

// A console made without a stream prints nothing, the listing and the
// reasons included; a quiet one prints the listing alone. The progress is
// counted either way.
TEST_F(Console, SilentAndQuiet) {
  RunContext run;
  testing::internal::CaptureStderr();
  const std::string silent = Captured([&] {
    run.con().Print("x");
    run.con().List("y");
    run.con().ShowReason("name", "why");
    run.ShowProgress(5);
  });
  EXPECT_EQ(silent, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(run.progress.done, 5u);
  con_.SetQuiet(true);
  EXPECT_EQ(Captured([&] {
              con_.Print("x");
              con_.PutChars(2, 'z');
              con_.ShowPercent(progress_);
              con_.List("y");
            }),
            "y");
}

}  // namespace
