/*
 * Runs tables of whole, malformed and truncated byte strings through the UTF-8 functions: first
 * the one sequence at the start of a string, then whole texts and their lossy form.
 */
#include "tidewell/common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell {
namespace {

TEST(Utf8Test, SequenceLengthAndIllFormedPrefix) {
  struct Case {
    std::string bytes;
    size_t length;
    // Length of the bad prefix, without the byte that broke it: F0 9F 98 before "a" gives 3.
    // Compared only where length is 0.
    size_t ill_formed;
  } cases[] = {
      {"a", 1, 1},
      {"\xC3\xA4", 2, 1},
      {"\xE2\x82\xAC", 3, 1},
      {"\xF0\x9F\x98\x80", 4, 1},
      {"\xC0\xAF", 0, 1},          // overlong lead
      {"\xE0\x80\xAF", 0, 1},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 1},      // an encoded surrogate
      {"\xF4\x90\x80\x80", 0, 1},  // above U+10FFFF
      {"\xE2\x82", 0, 2},          // truncated: its valid prefix is replaced whole
      {"\xF0\x9F\x98"
       "a",
       0, 3},
      {"\x80", 0, 1},
  };
  for (const Case& c : cases) {
    size_t ill_formed = 0;
    EXPECT_EQ(utf8_sequence_length(c.bytes, &ill_formed), c.length) << c.bytes;
    if (c.length == 0) {
      EXPECT_EQ(ill_formed, c.ill_formed) << c.bytes;
    }
  }
}

TEST(Utf8Test, ValidityAndLossyText) {
  struct Case {
    std::string bytes;
    bool valid;
    // Each ill-formed prefix becomes one U+FFFD (EF BF BD): E2 82 gives one, but ED A0 80 fails
    // byte by byte and gives three.
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain \xC3\xA4", true, "plain \xC3\xA4"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82"
       "b",
       false,
       "\xEF\xBF\xBD"
       "b"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
}  // namespace tidewell
