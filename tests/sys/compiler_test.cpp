// The byte reversal the transform applies to every block in the normal
// sorting order: eight bytes from each end per step, then the middle byte
// by byte, so every length around those steps is checked.
#include "sys/compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

TEST(ReverseBytes, MatchesTheByteByByteReversalAtEveryLengthAndOffset) {
  for (size_t n = 0; n <= 50; ++n) {
    for (size_t offset = 0; offset < 8; ++offset) {
      std::vector<uint8_t> got(offset + n + 8, 0xEE);
      std::iota(got.begin() + static_cast<long>(offset), got.begin() + static_cast<long>(offset + n), uint8_t{1});
      std::vector<uint8_t> want = got;
      std::reverse(want.begin() + static_cast<long>(offset), want.begin() + static_cast<long>(offset + n));
      ReverseBytes(got.data() + offset, n);
      ASSERT_EQ(got, want) << "length " << n << ", offset " << offset;
    }
  }
}

}  // namespace
