/*
 * Checks that random and parsed identifiers share one lower-case text form, and that malformed
 * text parses to nothing.
 */
#include "tidewell/common/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tidewell {
namespace {

TEST(UuidTest, RandomIsVersion4LowerCaseAndRoundTrips) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid id = Uuid::random_v4();
    const std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    // The digit's top two bits are the variant, binary 10, which leaves only 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(*Uuid::parse(text), id);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(UuidTest, ParseAcceptsUpperCaseAndRejectsMalformed) {
  auto parsed = Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  // The last three have the full 36 characters, so a length check alone would let them through.
  for (const char* bad :
       {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb-469f-a165-70867728950e0",
        "0f8fad5b-d9cb-469f-a165-70867728950g", "{0f8fad5b-d9cb-469f-a165-7086772895}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Uuid::parse(bad));
  }
}

}  // namespace
}  // namespace tidewell
