/*
 * Runs a table of path texts through both the text conversion and the path conversion and expects
 * the same result from each: a verbatim drive or UNC path loses its prefix, and the other texts
 * come back unchanged.
 */
#include <gtest/gtest.h>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/paths.h"

namespace tidewell::platform {
namespace {

TEST(PlainFormTest, DropsTheVerbatimPrefixOnlyWhereAPlainFormExists) {
  struct Case {
    const char* text;
    const char* plain;
  };
  // The UNC word goes along with the prefix, in either letter case, while its two leading
  // backslashes stay.
  const Case cases[] = {
      {"\\\\?\\C:\\Users\\u\\Docs", "C:\\Users\\u\\Docs"},
      {"\\\\?\\d:\\", "d:\\"},
      {"\\\\?\\UNC\\server\\share\\Docs", "\\\\server\\share\\Docs"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      {"\\\\?\\Volume{0b1c}\\Docs", "\\\\?\\Volume{0b1c}\\Docs"},
      {"\\\\?\\GLOBALROOT\\Device\\X", "\\\\?\\GLOBALROOT\\Device\\X"},
      {"C:\\Users\\u", "C:\\Users\\u"},
      {"/home/u/C:", "/home/u/C:"},
      {"\\\\?\\", "\\\\?\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plain_form_text(c.text), c.plain);
    EXPECT_EQ(path_bytes(plain_form(path_from_bytes(c.text))), c.plain);
  }
  // The rest of the name is kept as it is, whatever it holds.
  EXPECT_EQ(path_bytes(plain_form(path_from_bytes("\\\\?\\C:\\\xC3\x9C\xE2\x9C\x93"))),
            "C:\\\xC3\x9C\xE2\x9C\x93");
}

}  // namespace
}  // namespace tidewell::platform
