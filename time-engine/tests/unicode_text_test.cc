#include "tidewell/engine/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tidewell/common/path_bytes.h"

namespace tidewell::engine {
namespace {

struct LowerCase {
  const char* input;
  const char* expected;
};

TEST(UnicodeTextTest, FullUnicodeLowerCasing) {
  const LowerCase cases[] = {
      {"ABC.Txt", "abc.txt"},
      {"\u00C4", "\u00E4"},  // Ä -> ä, not ASCII-only
      {"\u00C4RGER", "\u00E4rger"},
      {"\u03A3", "\u03C3"},                                        // a lone Σ ends no word
      {"\u03A3\u0391", "\u03C3\u03B1"},                            // ΣΑ: Σ begins a word
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},    // ΟΔΟΣ -> οδος, final ς
      {"\u0391\u03A3 \u0392\u03A3", "\u03B1\u03C2 \u03B2\u03C2"},  // each word ends in ς
      // A full stop between letters does not end the word (Unicode's
      // Final_Sigma context), so ΟΔΟΣ.TXT keeps the medial σ.
      {"\u039F\u0394\u039F\u03A3.TXT", "\u03BF\u03B4\u03BF\u03C3.txt"},
      {"\u039F\u0394\u039F\u03A3/X", "\u03BF\u03B4\u03BF\u03C2/x"},
      {"\u0130", "i\u0307"},  // İ becomes two characters
      {"\u1E9E", "\u00DF"},   // capital sharp s
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lower_case_text(c.input), c.expected);
  }
}

TEST(UnicodeTextTest, LowerCasingIgnoresTheUsersLocale) {
  // A Turkish locale would give dotless ı for I; the root mapping gives i.
  EXPECT_EQ(lower_case_text("I"), "i");
}

TEST(UnicodeTextTest, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\u00E4\u03C2"));
  EXPECT_FALSE(
      is_valid_utf8("a\xFF"
                    "b"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xC3"));          // truncated sequence
  EXPECT_EQ(lower_case_text("A\xFF"), "a\uFFFD");
  EXPECT_EQ(path_text(path_from_bytes("/x/\xFE")), "/x/\uFFFD");
  // One replacement per byte, as the store shows paths.
  EXPECT_EQ(path_text(path_from_bytes("/x/\xE2\x82.txt")), "/x/\uFFFD\uFFFD.txt");
  EXPECT_EQ(path_text(path_from_bytes("/x/\u00C4")), "/x/\u00C4");
}

}  // namespace
}  // namespace tidewell::engine
