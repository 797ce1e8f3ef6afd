// The lower-case tables that stand in for ICU where there is none give ICU's
// answers: every character alone, and every character beside a capital sigma,
// whose final form depends on what is around it.
#include "lower_case_table.h"

#include <gtest/gtest.h>

#include <string>

#include "tidewell/common/utf8.h"
#include "tidewell/engine/unicode_text.h"

namespace tidewell::engine {
namespace {

std::string utf8(char32_t code) {
  std::string out;
  append_utf8(code, out);
  return out;
}

bool is_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

TEST(LowerCaseTableTest, EveryCharacterLowersAsIcuLowersIt) {
  int mismatches = 0;
  for (char32_t code = 0; code <= 0x10FFFF && mismatches < 10; ++code) {
    if (is_surrogate(code)) continue;
    const std::string text = utf8(code);
    const std::string expected = lower_case_text(text);
    const std::string actual = lower_case_by_table(text);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(code);
    }
  }
}

TEST(LowerCaseTableTest, EveryCharacterBesideASigmaLowersAsIcuLowersIt) {
  const std::string sigma = "\u03A3";
  int mismatches = 0;
  for (char32_t code = 0; code <= 0x10FFFF && mismatches < 10; ++code) {
    if (is_surrogate(code)) continue;
    const std::string c = utf8(code);
    for (const std::string& text : {c + sigma, "A" + c + sigma, "A" + sigma + c}) {
      if (lower_case_by_table(text) != lower_case_text(text)) {
        ++mismatches;
        ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(code) << " in " << text;
      }
    }
  }
}

TEST(LowerCaseTableTest, IllFormedBytesBecomeReplacementCharactersAsWithIcu) {
  for (const char* text : {"A\xFF", "\xED\xA0\x80", "\xC3", "\xE2\x82.TXT", "\xF0\x9F\x98"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(lower_case_by_table(text), lower_case_text(text));
  }
}

}  // namespace
}  // namespace tidewell::engine
