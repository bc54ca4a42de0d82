// The switch parser as a table: switch text (without its '-') -> settings and
// printed notices, each case from the defaults.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "driver/driver.h"

namespace {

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

TEST_P(Switches, Parse) {
  const SwitchCase& c = GetParam();
  ResetSettings();
  testing::internal::CaptureStdout();
  ParseSwitches(c.text);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(st.block, c.block);
  EXPECT_EQ(st.info, c.info);
  EXPECT_EQ(st.order, c.order);
  EXPECT_EQ(st.fragmode, c.fragmode);
  EXPECT_EQ(st.solid, c.solid);
}

constexpr int32_t kMega = 1 << 20;

// Defaults: block 0 (chosen later), info 1, order 1, fragmode 1, solid 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Switches,
    testing::Values(
        SwitchCase{"", 0, 1, 1, 1, 0, ""},
        // b: decimal digits, then one unit character, consumed whatever it is.
        SwitchCase{"b4m", 4 * kMega, 1, 1, 1, 0, ""}, SwitchCase{"b4096k", 4 * kMega, 1, 1, 1, 0, ""},
        SwitchCase{"b1024m", 1024 * kMega, 1, 1, 1, 0, ""}, SwitchCase{"b1048576k", 1024 * kMega, 1, 1, 1, 0, ""},
        SwitchCase{"b3k", 3072, 1, 1, 1, 0, ""}, SwitchCase{"b4096", 4096, 1, 1, 1, 0, ""},
        SwitchCase{"b4", 4, 1, 1, 1, 0, ""}, SwitchCase{"b4x", 4, 1, 1, 1, 0, ""},
        SwitchCase{"b0004m", 4 * kMega, 1, 1, 1, 0, ""},
        // Out of range, silently ignored; overlong digit strings never wrap
        // around to a size in range.
        SwitchCase{"b3", 0, 1, 1, 1, 0, ""}, SwitchCase{"b0m", 0, 1, 1, 1, 0, ""},
        SwitchCase{"b1025m", 0, 1, 1, 1, 0, ""}, SwitchCase{"b2048m", 0, 1, 1, 1, 0, ""},
        SwitchCase{"b4096m", 0, 1, 1, 1, 0, ""}, SwitchCase{"b1073741825", 0, 1, 1, 1, 0, ""},
        SwitchCase{"b4294967300", 0, 1, 1, 1, 0, ""}, SwitchCase{"b4194308k", 0, 1, 1, 1, 0, ""},
        SwitchCase{"b18446744073709551620", 0, 1, 1, 1, 0, ""},
        SwitchCase{"b99999999999999999999999999999999999999m", 0, 1, 1, 1, 0, ""},
        SwitchCase{"b", 0, 1, 1, 1, 0, ""}, SwitchCase{"bm", 0, 1, 1, 1, 0, ""},
        // A later b that is out of range keeps the earlier size.
        SwitchCase{"b8mb3", 8 * kMega, 1, 1, 1, 0, ""}, SwitchCase{"b8mb16m", 16 * kMega, 1, 1, 1, 0, ""},
        // The unit swallows the next letter.
        SwitchCase{"b4096f2", 4096, 1, 1, 1, 0, "\nInvalid flag: -2"},
        SwitchCase{"b4096rr", 4096, 1, 0, 1, 0, ""},
        // r, f, s, i.
        SwitchCase{"r", 0, 1, 0, 1, 0, ""}, SwitchCase{"f0", 0, 1, 1, 0, 0, ""}, SwitchCase{"f2", 0, 1, 1, 2, 0, ""},
        SwitchCase{"f5", 0, 1, 1, 1, 0, ""}, SwitchCase{"f2f9", 0, 1, 1, 2, 0, ""},
        SwitchCase{"s1", 0, 1, 1, 0, 1, ""}, SwitchCase{"s2", 0, 1, 1, 0, 2, ""}, SwitchCase{"s3", 0, 1, 1, 0, 3, ""},
        SwitchCase{"s4", 0, 1, 1, 1, 0, ""}, SwitchCase{"s1s0", 0, 1, 1, 1, 0, ""},
        SwitchCase{"i0", 0, 0, 1, 1, 0, ""}, SwitchCase{"i2", 0, 2, 1, 1, 0, ""}, SwitchCase{"i3", 0, 1, 1, 1, 0, ""},
        // Solid modes never use the fragmentator, in whichever order.
        SwitchCase{"s1f2", 0, 1, 1, 0, 1, ""}, SwitchCase{"f2s3", 0, 1, 1, 0, 3, ""},
        SwitchCase{"s0f2", 0, 1, 1, 2, 0, ""},
        // A value letter consumes the next character whatever it is.
        SwitchCase{"fb4m", 0, 1, 1, 1, 0, "\nInvalid flag: -4\nInvalid flag: -m"},
        SwitchCase{"sr", 0, 1, 1, 1, 0, ""},
        // A letter that needs a value at the very end stops the parsing.
        SwitchCase{"ri", 0, 1, 0, 1, 0, ""}, SwitchCase{"rf", 0, 1, 0, 1, 0, ""}, SwitchCase{"rs", 0, 1, 0, 1, 0, ""},
        SwitchCase{"rb", 0, 1, 0, 1, 0, ""}, SwitchCase{"rb4", 4, 1, 0, 1, 0, ""},
        // Unknown letters: a notice each, and the parsing goes on.
        SwitchCase{"q", 0, 1, 1, 1, 0, "\nInvalid flag: -q"}, SwitchCase{"R", 0, 1, 1, 1, 0, "\nInvalid flag: -R"},
        SwitchCase{"-r", 0, 1, 0, 1, 0, "\nInvalid flag: --"},
        SwitchCase{"qs3z", 0, 1, 1, 0, 3, "\nInvalid flag: -q\nInvalid flag: -z"},
        SwitchCase{"\xE9", 0, 1, 1, 1, 0, "\nInvalid flag: -\xE9"},
        // Everything at once.
        SwitchCase{"b16mrf2i0", 16 * kMega, 0, 0, 2, 0, ""}),
    [](const testing::TestParamInfo<SwitchCase>& i) { return CaseName(i.param.text); });

}  // namespace
