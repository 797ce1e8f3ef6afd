/*
 * Pins the byte form of paths: well-formed text round-trips, lone surrogates survive, and bytes of
 * no valid form turn into replacement characters. The UTF-16 converters are called directly, so
 * their cases run on systems whose paths are plain bytes too. The last test covers the refusal of
 * embedded NULs.
 */
#include "tidewell/common/path_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell {
namespace {

TEST(PathBytesTest, AWellFormedPathIsItsUtf8Text) {
  // Holds characters of one, two, three and four bytes, one for each length the converters handle.
  const std::string text = "dir/\xC3\x84rger \xE2\x82\xAC \xF0\x9F\x98\x80.txt";
  EXPECT_EQ(path_bytes(path_from_bytes(text)), text);
}

TEST(PathBytesTest, Utf16RoundTripsThroughItsByteForm) {
  // Spelled as arrays of units: GCC 12 at -O3 misreads the concatenation of
  // short u16strings as an overflow (-Wstringop-overflow).
  const std::u16string cases[] = {
      u"plain",
      u"\u00C4\u20AC",
      u"\U0001F600",
      std::u16string{char16_t{0xD800}},                        // a lone high surrogate
      std::u16string{char16_t{0xDC00}, u'x'},                  // a lone low surrogate
      std::u16string{u'a', char16_t{0xDBFF}, 0xD83D, 0xDE00},  // then a pair (U+1F600)
  };
  // In the last case DBFF is followed by another high surrogate, so it is encoded alone and D83D
  // DE00 still joins into one character.
  for (const auto& units : cases) {
    const std::string bytes = wtf8_from_utf16(units);
    EXPECT_EQ(utf16_from_wtf8(bytes), units);
  }
  // A lone surrogate keeps its own three bytes, ill-formed as UTF-8.
  EXPECT_EQ(wtf8_from_utf16(std::u16string(1, char16_t{0xD800})), "\xED\xA0\x80");
  EXPECT_EQ(wtf8_from_utf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(PathBytesTest, BytesOfNoFormBecomeReplacementCharacters) {
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(utf16_from_wtf8("a\xFF"
                            "b"),
            u"a\uFFFD"
            u"b");
  // C0 cannot start a sequence and 80 is no lead byte, so each is replaced separately.
  EXPECT_EQ(utf16_from_wtf8("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
  // utf8_lossy would give one replacement character for the same two bytes.
  EXPECT_EQ(utf16_from_wtf8("\xE2\x82"), u"\uFFFD\uFFFD");  // cut short
}

TEST(PathBytesTest, TheSeparatorIsTheSystems) {
  EXPECT_EQ(kPathSeparator, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_EQ(path_bytes(std::filesystem::path("a") / "b"), std::string("a") + kPathSeparator + "b");
}

}  // namespace
TEST(PathBytesTest, APathTextHoldingNulIsRefusedAndShownWithTheNul) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string refusal;  // empty: accepted
  };
  // The s suffix keeps the full length; a plain literal would end at its first NUL when made into
  // a string.
  const Case cases[] = {
      {"/d/new.txt", ""},
      {"", ""},
      {"/d/new\0.txt"s, "destination contains a NUL character: /d/new\\0.txt"},
      {"\0"s, "destination contains a NUL character: \\0"},
      {"/d/x\0y\0"s, "destination contains a NUL character: /d/x\\0y\\0"},
      {"/d/\xff\0"s, "destination contains a NUL character: /d/\xEF\xBF\xBD\\0"},
  };
  for (const Case& c : cases) {
    // Empty text counts as accepted: the check concerns NUL characters only.
    EXPECT_EQ(holds_nul(c.text), !c.refusal.empty()) << c.refusal;
    const Status checked = require_path_text(c.text, "destination");
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().outermost(), c.refusal);
      EXPECT_EQ(checked.error().condition(), Condition::kInputRefused);
    }
  }
}

}  // namespace tidewell
