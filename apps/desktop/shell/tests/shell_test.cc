#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tidewell/shell/app_config.h"
#include "tidewell/shell/bridge.h"
#include "tidewell/shell/icons.h"
#include "tidewell/shell/start_options.h"

namespace tidewell::shell {
namespace {

std::string bracketed(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const auto& a : arguments) joined += "[" + a + "]";
  return joined;
}

TEST(StartOptionsTest, OnlyTheExactBackgroundArgumentStartsHidden) {
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {{"/opt/tidewell-desktop"}, false},
      {{"/opt/tidewell-desktop", "--background"}, true},
      {{"/opt/tidewell-desktop", "--verbose", "--background", "x"}, true},
      {{"--background"}, true},  // the executable path counts too
      {{"/opt/tidewell-desktop", "--Background"}, false},
      {{"/opt/tidewell-desktop", "--BACKGROUND"}, false},
      {{"/opt/tidewell-desktop", "-background"}, false},
      {{"/opt/tidewell-desktop", "--background=1"}, false},
      {{"/opt/tidewell-desktop", "--backgroun"}, false},
      {{"/opt/tidewell-desktop", "--background "}, false},
      {{"/opt/tidewell-desktop", " --background"}, false},
      {{"/opt/tidewell-desktop", "background"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bracketed(c.arguments));
    EXPECT_EQ(starts_hidden(c.arguments), c.hidden);
  }
}

TEST(StartOptionsTest, OnlyAnExactVersionArgumentAfterThePathAsksForTheVersion) {
  struct Case {
    std::vector<std::string> arguments;
    bool version;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/tidewell-desktop", "--version"}, true},
      {{"/usr/bin/tidewell-desktop", "--background", "--version"}, true},
      {{"/usr/bin/tidewell-desktop"}, false},
      {{"--version"}, false},  // the executable path does not count
      {{"/usr/bin/tidewell-desktop", "-version"}, false},
      {{"/usr/bin/tidewell-desktop", "--Version"}, false},
      {{"/usr/bin/tidewell-desktop", "--version=1"}, false},
      {{"/usr/bin/tidewell-desktop", "-v"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bracketed(c.arguments));
    EXPECT_EQ(asks_for_version(c.arguments), c.version);
  }
}

TEST(StartOptionsTest, TheVersionLineNamesTheProductAndItsVersion) {
  EXPECT_EQ(kVersion, "0.9.0-beta.1");
  EXPECT_EQ(version_line(), "Tidewell Utility 0.9.0-beta.1");
}

TEST(IconsTest, TheTrayImageIsALightSquareInATransparentFrame) {
  const IconPixels& pixels = tray_icon_rgba();
  ASSERT_EQ(pixels.size(), 1024u);
  int opaque = 0;
  int transparent = 0;
  for (int row = 0; row < kIconSide; ++row) {
    for (int column = 0; column < kIconSide; ++column) {
      SCOPED_TRACE(std::to_string(column) + "," + std::to_string(row));
      const uint8_t* p = &pixels[static_cast<size_t>((row * kIconSide + column) * 4)];
      const bool inside = row >= 2 && row <= 13 && column >= 2 && column <= 13;
      if (inside) {
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                  (std::vector<int>{238, 238, 238, 255}));
        ++opaque;
      } else {
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 0, 0, 0}));
        ++transparent;
      }
    }
  }
  EXPECT_EQ(opaque, 144);
  EXPECT_EQ(transparent, 112);
}

TEST(IconsTest, TheWindowIconIsOpaqueGreyOnBlackWithADarkMark) {
  const IconPixels& pixels = window_icon_rgba();
  ASSERT_EQ(pixels.size(), 1024u);
  int black = 0, light = 0, dark = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i + 3], 255);
    EXPECT_TRUE(pixels[i] == pixels[i + 1] && pixels[i] == pixels[i + 2]);
    if (pixels[i] == 0)
      ++black;
    else if (pixels[i] > 128)
      ++light;
    else
      ++dark;
  }
  EXPECT_GT(light, dark);
  EXPECT_GT(dark, 20);
  EXPECT_GT(black, 20);
  // The corners are black: the square is rounded.
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[(1 * kIconSide + 1) * 4], 0);
}

TEST(AppConfigTest, TheWindowAndPolicyAreTheProgramsOwn) {
  EXPECT_EQ(kMainWindow.title, "Tidewell");
  EXPECT_EQ(kMainWindow.width, 1120);
  EXPECT_EQ(kMainWindow.height, 760);
  EXPECT_EQ(kMainWindow.min_width, 900);
  EXPECT_EQ(kMainWindow.min_height, 640);
  EXPECT_EQ(kTrayTooltip, "Tidewell \xE2\x80\x94 private local file history");
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "frame-src 'self' data:; object-src 'none'; connect-src 'self'");
}

TEST(AppConfigTest, TheWindowsBackgroundIsThePagesOwn) {
  std::ifstream file(TIDEWELL_PAGE_STYLE);
  ASSERT_TRUE(file) << TIDEWELL_PAGE_STYLE;
  std::stringstream text;
  text << file.rdbuf();
  const std::string style = text.str();
  const std::string key = "--bg:";
  const size_t at = style.find(key);
  ASSERT_NE(at, std::string::npos);
  const size_t value = style.find_first_not_of(' ', at + key.size());
  const size_t end = style.find(';', value);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(style.substr(value, end - value), kPageBackground);
}

TEST(BridgeTest, CommandMessagesAreReadOrRefused) {
  struct Case {
    std::string text;
    bool ok;
    std::string command;
    std::string args;
  };
  const std::vector<Case> cases = {
      {R"({"command":"get_status","args":{}})", true, "get_status", "{}"},
      {R"({"command":"list_versions","args":{"path":"/a b","limit":5}})", true, "list_versions",
       R"({"path":"/a b","limit":5})"},
      {R"({"args":{"z":1,"a":2},"command":"x"})", true, "x", R"({"z":1,"a":2})"},
      {R"({"command":"get_status"})", true, "get_status", "{}"},
      {R"({"command":"get_status","args":null})", true, "get_status", "{}"},
      // The arguments as written: a repeated key is the dispatcher's to refuse.
      {R"({"command":"h","args":{"path":"/a","path":"/b"}})", true, "h",
       R"({"path":"/a","path":"/b"})"},
      {"{ \"command\" : \"h\" ,\n \"args\" : { \"t\" : \"}\\\"{\" , \"n\":[1,{}] } }", true, "h",
       "{ \"t\" : \"}\\\"{\" , \"n\":[1,{}] }"},
      {R"({"\u0061rgs":{"k":1},"command":"h"})", true, "h", R"({"k":1})"},
      {R"({"command":"h","args":{},"args":{"k":1}})", false, "", ""},
      {R"({"command":"h","command":"h"})", false, "", ""},
      {R"({"command":"x","args":[1]})", false, "", ""},
      {R"({"command":"x","args":"{}"})", false, "", ""},
      {R"({"command":5})", false, "", ""},
      {R"({"args":{}})", false, "", ""},
      {R"(["get_status"])", false, "", ""},
      {R"("get_status")", false, "", ""},
      {R"({"command":"x")", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto call = parse_command_message(c.text);
    ASSERT_EQ(static_cast<bool>(call), c.ok);
    if (c.ok) {
      EXPECT_EQ(call->command, c.command);
      EXPECT_EQ(call->args_json, c.args);
    } else {
      EXPECT_EQ(call.error().outermost(), "command message is not valid");
    }
  }
}

}  // namespace
}  // namespace tidewell::shell
