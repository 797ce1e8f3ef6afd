#include "tidewell/storage/path_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tidewell/common/utf8.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
std::string byte_name(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Checks the round trip of every name and that no two names share a text.
void expect_lossless(const std::vector<std::string>& names) {
  std::set<std::string> texts;
  for (const std::string& name : names) {
    const fs::path path = "/home/u/" + name;
    const std::string text = path_to_store_text(path);
    ASSERT_TRUE(is_valid_utf8(text)) << path_display(path);
    ASSERT_EQ(path_from_store_text(text).native(), path.native()) << path_display(path);
    ASSERT_TRUE(texts.insert(text).second) << "two names share the text of " << path_display(path);
  }
}

TEST(PathTextTest, WellFormedNamesAreTheirOwnText) {
  for (const char* name : {"/data/Überblick €.txt", "/a/b", "/", "/x/\U0001F600 emoji",
                           "/ctl/\x01\x1f\x7f", "/pua/\uE000\uEF7F\uF000"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(path_to_store_text(name), name);
    EXPECT_EQ(path_from_store_text(name).native(), name);
  }
}

TEST(PathTextTest, EachByteThatIsNotUtf8BecomesOneCharacterOfTheBlock) {
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {"/d/caf\xe9.txt", "/d/caf\uEFE9.txt"},
      {"/d/\x80\xff", "/d/\uEF80\uEFFF"},
      // A truncated sequence: each of its bytes alone, the ASCII after it kept.
      {"/d/\xe2\x82/x", "/d/\uEFE2\uEF82/x"},
      // An encoded surrogate and an overlong form are not UTF-8 either.
      {"/d/\xed\xa0\x80", "/d/\uEFED\uEFA0\uEF80"},
      {"/d/\xc0\xaf", "/d/\uEFC0\uEFAF"},
      // A name that holds a character of the block keeps it as its three bytes.
      {"/d/caf\uEFE9.txt", "/d/caf\uEFEE\uEFBF\uEFA9.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(path_display(c.path));
    EXPECT_EQ(path_to_store_text(c.path), c.text);
    EXPECT_EQ(path_from_store_text(c.text).native(), c.path);
  }
}

TEST(PathTextTest, EveryHighByteAndEveryPairOfThemRoundTrips) {
  std::vector<std::string> names;
  for (int b = 0x80; b <= 0xFF; ++b) {
    names.push_back(byte_name({b}));
    names.push_back("caf" + byte_name({b}) + ".txt");
    for (int c = 0x80; c <= 0xFF; ++c) names.push_back(byte_name({b, c}));
  }
  expect_lossless(names);
}

TEST(PathTextTest, NamesHoldingTheBlocksCharactersStayApartFromRawBytes) {
  std::vector<std::string> names;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const int code_point = 0xEF00 + b;
    std::string character;  // its UTF-8 bytes
    character += static_cast<char>(0xE0 | (code_point >> 12));
    character += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    character += static_cast<char>(0x80 | (code_point & 0x3F));
    names.push_back(character);       // the character alone
    names.push_back(byte_name({b}));  // the byte it stands for
    names.push_back(character + byte_name({b}));
    names.push_back(byte_name({b}) + character);
  }
  names.push_back(byte_name({0xEE, 0xBE}));  // the block's first two bytes, cut short
  names.push_back(byte_name({0xEE, 0xBF, 0x41}));
  expect_lossless(names);
}

TEST(PathTextTest, ControlCharactersAndLongestNamesRoundTrip) {
  std::string control;
  for (int b = 1; b < 0x20; ++b) control += static_cast<char>(b);
  const std::string latin1_255(255, '\xe9');
  std::string mixed_255;
  for (int i = 0; mixed_255.size() < 255; ++i) mixed_255 += (i % 2) ? "\xc3\xa9" : "\xe9";
  mixed_255.resize(255);  // may end in half a sequence: one more byte not UTF-8
  expect_lossless({control, latin1_255, mixed_255, "a" + control + "\xff"});
  EXPECT_EQ(
      path_display("/x/" + latin1_255), "/x/" + [] {
        std::string shown;
        for (int i = 0; i < 255; ++i) shown += "\uFFFD";
        return shown;
      }());
}
#else
// Windows names are UTF-16: an unpaired surrogate is the one thing in them that
// is not Unicode text. Its three bytes (path_bytes.h) are not UTF-8, so they are
// kept as the block's characters like any other such bytes.
TEST(PathTextTest, WindowsNamesRoundTripThroughTheirText) {
  const struct {
    std::wstring path;
    std::string text;
  } cases[] = {
      {L"C:\\data\\\u00DCberblick \u20AC.txt", "C:\\data\\\u00DCberblick \u20AC.txt"},
      {L"C:\\", "C:\\"},
      {L"C:\\x\\\U0001F600 emoji", "C:\\x\\\U0001F600 emoji"},
      {L"\\\\server\\share\\f", "\\\\server\\share\\f"},
      {L"C:\\pua\\\uE000\uEF7F\uF000", "C:\\pua\\\uE000\uEF7F\uF000"},
      {L"C:\\d\\caf\xD800.txt", "C:\\d\\caf\uEFED\uEFA0\uEF80.txt"},
      {L"C:\\d\\\xDFFF", "C:\\d\\\uEFED\uEFBF\uEFBF"},
      // A name that holds a character of the block keeps it as its three bytes.
      {L"C:\\d\\caf\uEFE9.txt", "C:\\d\\caf\uEFEE\uEFBF\uEFA9.txt"},
  };
  std::set<std::string> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = path_to_store_text(fs::path(c.path));
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(path_from_store_text(c.text).native(), c.path);
    EXPECT_TRUE(texts.insert(text).second) << "two names share a text";
  }
}
#endif

}  // namespace
}  // namespace tidewell::storage
