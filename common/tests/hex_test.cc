/*
 * Checks hex conversion both ways, including which texts are refused.
 */
#include "tidewell/common/hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tidewell {
namespace {

TEST(HexTest, TextRoundTripsAndMalformedTextIsRefused) {
  const std::vector<uint8_t> bytes = {0x00, 0x0f, 0x7a, 0xff, '\n', '/'};
  EXPECT_EQ(to_hex(bytes), "000f7aff0a2f");
  // The newline and slash bytes become 0a and 2f.
  EXPECT_EQ(from_hex(to_hex(bytes)), bytes);
  EXPECT_EQ(from_hex("ABcd"), (std::vector<uint8_t>{0xab, 0xcd}));
  // Empty text is valid and gives an empty vector, not nullopt.
  EXPECT_EQ(from_hex(""), std::vector<uint8_t>{});
  // Covers an odd length, and a bad character in either half of a pair.
  for (const char* bad : {"a", "0g", "zz", "12 3", "1-"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(from_hex(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace tidewell
