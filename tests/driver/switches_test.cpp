// The command line as the parser reads it: the switch letters as a table
// (switch text -> settings and notices, each case from the defaults), then
// where the switch arguments end and the archive name and masks begin.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "driver/cmdline.h"

namespace {

constexpr Settings kDefaults{};

struct SwitchCase {
  const char* text;
  int32_t block, info;
  uint8_t order;
  int32_t fragmode, solid;
  std::string printed;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << "-" << c.text; }

// A test name from the switch text: letters and digits as they are, any
// other byte as _XX (its hex value).
std::string CaseName(const std::string& text) {
  std::string n = "sw_";
  for (const unsigned char c : text) {
    if (std::isalnum(c)) {
      n += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      n += {'_', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return n;
}

class Switches : public testing::TestWithParam<SwitchCase> {};

// Each text as the one switch argument of a compression.
TEST_P(Switches, Parse) {
  const SwitchCase& c = GetParam();
  const std::string arg = std::string("-") + c.text;
  std::vector<const char*> argv = {"zelk", "c"};
  if (*c.text) argv.push_back(arg.c_str());
  argv.push_back("a.zlk");
  const CommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kDefaults);
  EXPECT_EQ(cl.notices, c.printed);
  EXPECT_EQ(cl.settings.block, c.block);
  EXPECT_EQ(cl.settings.info, c.info);
  EXPECT_EQ(cl.settings.order, c.order);
  EXPECT_EQ(static_cast<int32_t>(cl.settings.fragmode), c.fragmode);
  EXPECT_EQ(static_cast<int32_t>(cl.settings.solid), c.solid);
  ASSERT_NE(cl.archive, nullptr);
  EXPECT_STREQ(cl.archive, "a.zlk");
}

constexpr int32_t kMega = 1 << 20;

// Defaults: block 0 (chosen later), info 1, order 1, fragmode 1, solid 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Switches,
    testing::Values(
        SwitchCase{"", 0, 1, 1, 1, 0, ""},
        // b: decimal digits, then a unit in either case when one follows.
        SwitchCase{"b4m", 4 * kMega, 1, 1, 1, 0, ""}, SwitchCase{"b4096k", 4 * kMega, 1, 1, 1, 0, ""},
        SwitchCase{"b16M", 16 * kMega, 1, 1, 1, 0, ""}, SwitchCase{"b16K", 16384, 1, 1, 1, 0, ""},
        SwitchCase{"b1024m", 1024 * kMega, 1, 1, 1, 0, ""}, SwitchCase{"b1048576k", 1024 * kMega, 1, 1, 1, 0, ""},
        SwitchCase{"b3k", 3072, 1, 1, 1, 0, ""}, SwitchCase{"b4096", 4096, 1, 1, 1, 0, ""},
        SwitchCase{"b4", 4, 1, 1, 1, 0, ""}, SwitchCase{"b0004m", 4 * kMega, 1, 1, 1, 0, ""},
        // A letter after the digits that is not a unit is the next switch.
        SwitchCase{"b65536s1", 65536, 1, 1, 0, 1, ""}, SwitchCase{"b4096f2", 4096, 1, 1, 2, 0, ""},
        SwitchCase{"b4096rr", 4096, 1, 0, 1, 0, ""}, SwitchCase{"b4x", 4, 1, 1, 1, 0, "\nInvalid flag: -x"},
        SwitchCase{"b2g", 0, 1, 1, 1, 0, "\nInvalid flag: -b2\nInvalid flag: -g"},
        // Out of range or without digits: named as typed, the default kept;
        // overlong digit strings never wrap around to a size in range.
        SwitchCase{"b3", 0, 1, 1, 1, 0, "\nInvalid flag: -b3"}, SwitchCase{"b0", 0, 1, 1, 1, 0, "\nInvalid flag: -b0"},
        SwitchCase{"b0m", 0, 1, 1, 1, 0, "\nInvalid flag: -b0m"},
        SwitchCase{"b1025m", 0, 1, 1, 1, 0, "\nInvalid flag: -b1025m"},
        SwitchCase{"b4096M", 0, 1, 1, 1, 0, "\nInvalid flag: -b4096M"},
        SwitchCase{"b1073741825", 0, 1, 1, 1, 0, "\nInvalid flag: -b1073741825"},
        SwitchCase{"b4294967300", 0, 1, 1, 1, 0, "\nInvalid flag: -b4294967300"},
        SwitchCase{"b4194308k", 0, 1, 1, 1, 0, "\nInvalid flag: -b4194308k"},
        SwitchCase{"b18446744073709551620", 0, 1, 1, 1, 0, "\nInvalid flag: -b18446744073709551620"},
        SwitchCase{"b99999999999999999999999999999999999999m", 0, 1, 1, 1, 0,
                   "\nInvalid flag: -b99999999999999999999999999999999999999m"},
        SwitchCase{"b", 0, 1, 1, 1, 0, "\nInvalid flag: -b"}, SwitchCase{"bm", 0, 1, 1, 1, 0, "\nInvalid flag: -bm"},
        // A later b that is out of range keeps the earlier size.
        SwitchCase{"b8mb3", 8 * kMega, 1, 1, 1, 0, "\nInvalid flag: -b3"},
        SwitchCase{"b8mb16m", 16 * kMega, 1, 1, 1, 0, ""},
        // r, f, s, i; a digit out of range is named with its letter.
        SwitchCase{"r", 0, 1, 0, 1, 0, ""}, SwitchCase{"f0", 0, 1, 1, 0, 0, ""}, SwitchCase{"f2", 0, 1, 1, 2, 0, ""},
        SwitchCase{"f5", 0, 1, 1, 1, 0, "\nInvalid flag: -f5"},
        SwitchCase{"f2f9", 0, 1, 1, 2, 0, "\nInvalid flag: -f9"}, SwitchCase{"s1", 0, 1, 1, 0, 1, ""},
        SwitchCase{"s2", 0, 1, 1, 0, 2, ""}, SwitchCase{"s3", 0, 1, 1, 0, 3, ""},
        SwitchCase{"s4", 0, 1, 1, 1, 0, "\nInvalid flag: -s4"}, SwitchCase{"s1s0", 0, 1, 1, 1, 0, ""},
        SwitchCase{"i0", 0, 0, 1, 1, 0, ""}, SwitchCase{"i2", 0, 2, 1, 1, 0, ""},
        SwitchCase{"i3", 0, 1, 1, 1, 0, "\nInvalid flag: -i3"},
        // Solid modes never use the fragmentator, in whichever order.
        SwitchCase{"s1f2", 0, 1, 1, 0, 1, ""}, SwitchCase{"f2s3", 0, 1, 1, 0, 3, ""},
        SwitchCase{"s0f2", 0, 1, 1, 2, 0, ""},
        // A value letter without its digit is named, and what follows is the
        // next switch.
        SwitchCase{"fb4m", 4 * kMega, 1, 1, 1, 0, "\nInvalid flag: -f"},
        SwitchCase{"sr", 0, 1, 0, 1, 0, "\nInvalid flag: -s"}, SwitchCase{"ri", 0, 1, 0, 1, 0, "\nInvalid flag: -i"},
        SwitchCase{"rf", 0, 1, 0, 1, 0, "\nInvalid flag: -f"}, SwitchCase{"rs", 0, 1, 0, 1, 0, "\nInvalid flag: -s"},
        SwitchCase{"rb", 0, 1, 0, 1, 0, "\nInvalid flag: -b"}, SwitchCase{"rb4", 4, 1, 0, 1, 0, ""},
        // Unknown letters: a notice each, and the parsing goes on.
        SwitchCase{"q", 0, 1, 1, 1, 0, "\nInvalid flag: -q"}, SwitchCase{"R", 0, 1, 1, 1, 0, "\nInvalid flag: -R"},
        SwitchCase{"-r", 0, 1, 0, 1, 0, "\nInvalid flag: --"},
        SwitchCase{"qs3z", 0, 1, 1, 0, 3, "\nInvalid flag: -q\nInvalid flag: -z"},
        SwitchCase{"\xE9", 0, 1, 1, 1, 0, "\nInvalid flag: -\xE9"},
        // Everything at once.
        SwitchCase{"b16mrf2i0", 16 * kMega, 0, 0, 2, 0, ""}),
    [](const testing::TestParamInfo<SwitchCase>& i) { return CaseName(i.param.text); });

// Where the switch arguments end: the archive name and the masks.
TEST(CommandLine, ArgumentsInPlace) {
  struct Case {
    std::vector<const char*> args;  // after the program's name
    const char* archive;            // null: none
    std::vector<std::string> masks;
    std::string notices;
    int32_t info, solid, fragmode;
  };
  const Case cases[] = {
      // Several switch arguments before the archive name.
      {{"c", "-s1", "-i0", "out.zlk", "dir"}, "out.zlk", {"dir"}, "", 0, 1, 0},
      {{"c", "-s1", "-f2", "a"}, "a", {}, "", 1, 1, 0},
      // After the archive name everything is a mask.
      {{"c", "a.zlk", "-r", "--"}, "a.zlk", {"-r", "--"}, "", 1, 0, 1},
      // "--" ends the switches; a name that begins with '-' follows it.
      {{"c", "-s1", "--", "-i0", "x"}, "-i0", {"x"}, "", 1, 1, 0},
      {{"c", "--", "--", "x"}, "--", {"x"}, "", 1, 0, 1},
      // "-" alone is a name.
      {{"c", "-", "f"}, "-", {"f"}, "", 1, 0, 1},
      {{"c", "-i2", "-", "-"}, "-", {"-"}, "", 2, 0, 1},
      // The arguments end before the archive name.
      {{"c", "-b8m"}, nullptr, {}, "", 1, 0, 1},
      {{"c", "--"}, nullptr, {}, "", 1, 0, 1},
      // The other commands take their settings from the archive: each switch
      // is named and changes nothing.
      {{"x", "-i2", "a.zlk"}, "a.zlk", {}, "\nInvalid flag: -i2", 1, 0, 1},
      {{"t", "-s1b4mq", "a.zlk"}, "a.zlk", {}, "\nInvalid flag: -s1\nInvalid flag: -b4m\nInvalid flag: -q", 1, 0, 1},
      {{"x", "-i2"}, nullptr, {}, "\nInvalid flag: -i2", 1, 0, 1},
      {{"l", "--", "-i2"}, "-i2", {}, "", 1, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"zelk"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string(" '") + a + "'";
    SCOPED_TRACE(shown);
    const CommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kDefaults);
    EXPECT_EQ(cl.command, c.args[0][0]);
    if (c.archive) {
      ASSERT_NE(cl.archive, nullptr);
      EXPECT_STREQ(cl.archive, c.archive);
    } else {
      EXPECT_EQ(cl.archive, nullptr);
    }
    EXPECT_EQ(std::vector<std::string>(cl.masks.begin(), cl.masks.end()), c.masks);
    EXPECT_EQ(cl.notices, c.notices);
    EXPECT_EQ(cl.settings.info, c.info);
    EXPECT_EQ(static_cast<int32_t>(cl.settings.solid), c.solid);
    EXPECT_EQ(static_cast<int32_t>(cl.settings.fragmode), c.fragmode);
  }
}

// x -O sends the restored bytes to standard output; -O means nothing to the
// other commands, and after the archive name it is a mask.
TEST(CommandLine, ExtractionToStandardOutput) {
  struct Case {
    std::vector<const char*> args;
    bool toStdout;
    std::string notices;
  };
  const Case cases[] = {
      {{"x", "-O", "a.zlk", "m"}, true, ""},
      {{"x", "-O", "-", "m"}, true, ""},
      {{"x", "a.zlk", "-O"}, false, ""},
      {{"t", "-O", "a.zlk"}, false, "\nInvalid flag: -O"},
      {{"c", "-O", "a.zlk"}, false, "\nInvalid flag: -O"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"zelk"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kDefaults);
    EXPECT_EQ(cl.toStdout, c.toStdout) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(cl.notices, c.notices) << c.args[0] << " " << c.args[1];
  }
}

}  // namespace
