/*
 * Checks exact results of the shell's plain functions and constants: start arguments, usage and
 * version text, two icon images, window settings and the parsing of command messages. The text
 * checks run over tables, with the input of each row traced so that a failure names it. The image
 * checks read single pixels, reduce them to bounding boxes and then to rows of columns, and later
 * steps rely on what earlier assertions established. One test reads the page's style sheet from a
 * path the build supplies as a macro. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tidewell/shell/app_config.h"
#include "tidewell/shell/bridge.h"
#include "tidewell/shell/icons.h"
#include "tidewell/shell/start_options.h"

namespace tidewell::shell {
namespace {

// Brackets keep stray spaces visible in a failure message: the arguments "a" and "--background "
// become "[a][--background ]". An empty list gives an empty string.
std::string bracketed(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const auto& a : arguments) joined += "[" + a + "]";
  return joined;
}

// Matching is on the whole argument and case-sensitive, at any position from index 0 on. The rows
// with a leading or trailing space show that nothing is trimmed first.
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
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace lasts
  // for one turn of the loop only.
  for (const auto& c : cases) {
    SCOPED_TRACE(bracketed(c.arguments));
    EXPECT_EQ(starts_hidden(c.arguments), c.hidden);
  }
}

// The search has to begin at index 1, so a list holding just "--version" answers false. The empty
// list is a separate edge case, since stepping past its first element would leave the vector's
// range.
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

// The two questions are answered independently: "--quit --help" makes both true, so the choice
// between them falls to whoever asks.
TEST(StartOptionsTest, HelpAndQuitAreExactArgumentsAfterThePath) {
  struct Case {
    std::vector<std::string> arguments;
    bool help;
    bool quit;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/tidewell-desktop", "--help"}, true, false},
      {{"/usr/bin/tidewell-desktop", "--quit"}, false, true},
      {{"/usr/bin/tidewell-desktop", "--background", "--quit"}, false, true},
      {{"/usr/bin/tidewell-desktop", "--quit", "--help"}, true, true},
      {{"/usr/bin/tidewell-desktop"}, false, false},
      {{"--help"}, false, false},  // the executable path does not count
      {{"--quit"}, false, false},
      {{"/usr/bin/tidewell-desktop", "-h"}, false, false},
      {{"/usr/bin/tidewell-desktop", "--Help"}, false, false},
      {{"/usr/bin/tidewell-desktop", "-quit"}, false, false},
      {{"/usr/bin/tidewell-desktop", "--quit=1"}, false, false},
      {{"/usr/bin/tidewell-desktop", "--QUIT"}, false, false},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bracketed(c.arguments));
    EXPECT_EQ(asks_for_help(c.arguments), c.help);
    EXPECT_EQ(asks_to_quit(c.arguments), c.quit);
  }
}

TEST(StartOptionsTest, TheUsageNamesEveryOptionAndThePlaces) {
  // The three paths are history, settings and log, in that order. Each expected line below joins a
  // label to its own path, so swapping two of them fails.
  const std::string usage = usage_text({"/h/.local/share/app.tidewell.utility/time-engine",
                                        "/h/.local/share/app.tidewell.utility/settings.json",
                                        "/h/.local/state/app.tidewell.utility/tidewell.log"});
  EXPECT_TRUE(usage.starts_with("Usage: tidewell-desktop [--background]\n")) << usage;
  for (const char* expected : {"--background", "--quit", "--version", "--help",
                               "History:  /h/.local/share/app.tidewell.utility/time-engine\n",
                               "Settings: /h/.local/share/app.tidewell.utility/settings.json\n",
                               "Log:      /h/.local/state/app.tidewell.utility/tidewell.log"}) {
    EXPECT_NE(usage.find(expected), std::string::npos) << expected << "\n" << usage;
  }
  EXPECT_TRUE(usage.ends_with("\n"));
}

TEST(StartOptionsTest, TheVersionLineNamesTheProductAndItsVersion) {
  // The version is spelled out in both expectations instead of being built from kVersion, so a
  // version change has to be made here twice.
  EXPECT_EQ(kVersion, "0.9.0-beta.1");
  EXPECT_EQ(version_line(), "Tidewell Utility 0.9.0-beta.1");
}

// Channels are widened from bytes to int, so a failed comparison prints numbers rather than
// characters. The defaulted equality compares all four channels, alpha included.
struct Pixel {
  int red, green, blue, alpha;
  bool operator==(const Pixel&) const = default;
};

// Pixels lie row after row, four bytes each: with a side of 16, column 2 of row 1 starts at byte
// (1 * 16 + 2) * 4 = 72. Both coordinates must be within 0 to kIconSide - 1, as nothing here
// checks them.
Pixel pixel_at(const IconPixels& pixels, int column, int row) {
  const uint8_t* p = &pixels[static_cast<size_t>((row * kIconSide + column) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

// The smallest rectangle holding every pixel that passes the test, as
// {left, top, right, bottom}; all -1 when none does.
template <typename Test>
std::array<int, 4> bounds_of(const IconPixels& pixels, Test test) {
  // The box starts inside out, so the first match sets all four edges: a first hit at column 2,
  // row 2 turns {16, 16, -1, -1} into {2, 2, 2, 2}.
  std::array<int, 4> box = {kIconSide, kIconSide, -1, -1};
  for (int row = 0; row < kIconSide; ++row) {
    for (int column = 0; column < kIconSide; ++column) {
      if (!test(pixel_at(pixels, column, row))) continue;
      box = {std::min(box[0], column), std::min(box[1], row), std::max(box[2], column),
             std::max(box[3], row)};
    }
  }
  // The right edge is still negative only if nothing matched, because real columns start at 0.
  // Without this line the inside-out start values would be returned as a box.
  if (box[2] < 0) return {-1, -1, -1, -1};
  return box;
}

// The image as described: a light 12 x 12 square, columns and rows 2 to 13,
// in a fully transparent frame two pixels wide.
TEST(IconsTest, TheTrayImageIsALightSquareInATransparentFrame) {
  const IconPixels& pixels = tray_icon_rgba();
  // sizeof on a reference measures the object referred to, here 1024 bytes, so this also requires
  // the pixels to be stored in the type itself and not behind a pointer.
  EXPECT_EQ(sizeof(pixels), 16u * 16u * 4u);
  const Pixel light{238, 238, 238, 255};
  const Pixel clear{0, 0, 0, 0};
  int lit = 0;
  for (int row = 0; row < kIconSide; ++row) {
    for (int column = 0; column < kIconSide; ++column) {
      const Pixel p = pixel_at(pixels, column, row);
      // Only two exact colours are allowed, which rules out half-transparent edges that the
      // bounding box alone would accept.
      EXPECT_TRUE(p == light || p == clear) << column << "," << row;
      if (p == light) ++lit;
    }
  }
  const auto visible = [](const Pixel& p) { return p.alpha != 0; };
  // The box and the count work together: 2 to 13 is 12 columns and 12 rows, so 144 light pixels
  // inside it leave no room for a hole.
  EXPECT_EQ(bounds_of(pixels, visible), (std::array<int, 4>{2, 2, 13, 13}));
  EXPECT_EQ(lit, 12 * 12);  // the square is whole
}

// The dark pixels of one letter, as the columns they take in each row from
// the letter's top, relative to its left edge.
std::vector<std::vector<int>> letter_rows(const IconPixels& pixels, int left, int right, int top,
                                          int bottom, int dark_level) {
  std::vector<std::vector<int>> rows;
  // Both ends are inclusive, and a row without dark pixels still adds an empty list. The result
  // therefore has bottom - top + 1 entries, which the search for a blank column relies on.
  for (int row = top; row <= bottom; ++row) {
    std::vector<int> columns;
    for (int column = left; column <= right; ++column) {
      // Comparing red alone is enough for a grey image, and the caller checks that the three
      // colour channels are equal.
      if (pixel_at(pixels, column, row).red == dark_level) columns.push_back(column - left);
    }
    rows.push_back(columns);
  }
  return rows;
}

// The image as described: fully opaque, a light grey rounded square on black,
// and in it the two letters T and W in dark grey.
TEST(IconsTest, TheWindowIconIsALightRoundedSquareOnBlackMarkedTW) {
  const IconPixels& pixels = window_icon_rgba();
  EXPECT_EQ(sizeof(pixels), 16u * 16u * 4u);
  // A set is sorted and drops repeats, so its first, second and last elements are black, the dark
  // grey and the light grey once its size is known to be three.
  std::set<int> levels;
  for (int row = 0; row < kIconSide; ++row) {
    for (int column = 0; column < kIconSide; ++column) {
      const Pixel p = pixel_at(pixels, column, row);
      EXPECT_EQ(p.alpha, 255) << column << "," << row;
      EXPECT_TRUE(p.red == p.green && p.red == p.blue) << column << "," << row;
      levels.insert(p.red);
    }
  }
  // Black, a dark and a light grey, and nothing else.
  ASSERT_EQ(levels.size(), 3u);
  ASSERT_EQ(*levels.begin(), 0);
  const int dark = *std::next(levels.begin());
  const int light = *levels.rbegin();

  // The square stands on black all round, and its corners are cut.
  const auto not_black = [](const Pixel& p) { return p.red != 0; };
  // The box covers everything that is not black, letters included. Strict comparisons then demand
  // at least one black line on each side: with a side of 16, the right edge can be 14 at most.
  const std::array<int, 4> square = bounds_of(pixels, not_black);
  EXPECT_GT(square[0], 0);
  EXPECT_GT(square[1], 0);
  EXPECT_LT(square[2], kIconSide - 1);
  EXPECT_LT(square[3], kIconSide - 1);
  // The first element names std::pair because bare braces would give the loop no element type to
  // deduce. A sharp-cornered square would fill the corners of its own bounding box, so black there
  // means they are cut.
  for (const auto& [column, row] : {std::pair{square[0], square[1]},
                                    {square[2], square[1]},
                                    {square[0], square[3]},
                                    {square[2], square[3]}}) {
    EXPECT_EQ(pixel_at(pixels, column, row).red, 0) << "corner " << column << "," << row;
  }

  // The mark lies inside the square with light grey all round it.
  const auto is_dark = [dark](const Pixel& p) { return p.red == dark; };
  const std::array<int, 4> mark = bounds_of(pixels, is_dark);
  ASSERT_GE(mark[0], 0);
  EXPECT_GT(mark[0], square[0]);
  EXPECT_GT(mark[1], square[1]);
  EXPECT_LT(mark[2], square[2]);
  EXPECT_LT(mark[3], square[3]);
  EXPECT_GT(light, dark);

  // Two letters, parted by a column with no dark pixel.
  int gap = -1;
  // The outermost columns of the mark are left out because each holds a dark pixel by the
  // definition of the box. The loop stops at the first blank column, since gap is then no longer
  // negative.
  for (int column = mark[0] + 1; column < mark[2] && gap < 0; ++column) {
    // For a single column each row is either {} or {0}, so equality with a list of as many empty
    // rows means that the column has no dark pixel at all.
    if (letter_rows(pixels, column, column, mark[1], mark[3], dark) ==
        std::vector<std::vector<int>>(static_cast<size_t>(mark[3] - mark[1] + 1))) {
      gap = column;
    }
  }
  ASSERT_GT(gap, 0) << "no column parts the mark into two letters";
  int w_left = gap;
  // Skips further blank columns, so the letters may stand more than one apart. It ends at mark[2]
  // at the latest, where a dark pixel is certain.
  while (letter_rows(pixels, w_left, w_left, mark[1], mark[3], dark) ==
         std::vector<std::vector<int>>(static_cast<size_t>(mark[3] - mark[1] + 1))) {
    ++w_left;
  }
  // Both letters are cut from the same rows, top to bottom of the whole mark, so a letter shorter
  // than the other would show empty rows and fail below.
  const auto t = letter_rows(pixels, mark[0], gap - 1, mark[1], mark[3], dark);
  const auto w = letter_rows(pixels, w_left, mark[2], mark[1], mark[3], dark);

  // T: a bar across the top of at least three pixels, then one stem under
  // the bar's middle down to the bottom.
  const int t_width = gap - mark[0];
  ASSERT_GE(t_width, 3);
  EXPECT_EQ(t_width % 2, 1) << "a bar with a middle";
  std::vector<int> bar(static_cast<size_t>(t_width));
  // Builds the full run of columns: for a width of 5 the top row must be {0, 1, 2, 3, 4}.
  for (int i = 0; i < t_width; ++i) bar[static_cast<size_t>(i)] = i;
  EXPECT_EQ(t.front(), bar);
  for (size_t row = 1; row < t.size(); ++row) {
    // The stem is exactly one pixel wide. At width 5 it is column 2, with two bar columns on
    // either side, which is why the width has to be odd.
    EXPECT_EQ(t[row], std::vector<int>{t_width / 2}) << "T row " << row;
  }

  // W: mirror-symmetric; two strokes at its outer edges at the top that come
  // inward at the bottom, and a middle stroke that rises from the bottom but
  // stops short of the top.
  const int w_width = mark[2] - w_left + 1;
  for (size_t row = 0; row < w.size(); ++row) {
    std::vector<int> mirrored;
    // Column c mirrors to w_width - 1 - c, and reading backwards keeps the result ascending. At
    // width 7, {1, 3, 5} gives itself back, while {0, 1} gives {5, 6} and fails.
    for (auto it = w[row].rbegin(); it != w[row].rend(); ++it) {
      mirrored.push_back(w_width - 1 - *it);
    }
    EXPECT_EQ(w[row], mirrored) << "W row " << row;
  }
  EXPECT_EQ(w.front(), (std::vector<int>{0, w_width - 1}));
  // Fatal on a wrong size, because the next line reads the first element. With the symmetry shown
  // above, checking that the left stroke has moved inward covers the right one too.
  ASSERT_EQ(w.back().size(), 2u);
  EXPECT_GT(w.back()[0], 0);
  const int middle = w_width / 2;
  const auto has_middle = [middle](const std::vector<int>& columns) {
    return std::find(columns.begin(), columns.end(), middle) != columns.end();
  };
  EXPECT_FALSE(has_middle(w.front()));
  EXPECT_TRUE(std::any_of(w.begin(), w.end(), has_middle));
}

TEST(AppConfigTest, TheWindowAndPolicyAreTheProgramsOwn) {
  EXPECT_EQ(kMainWindow.title, "Tidewell");
  EXPECT_EQ(kMainWindow.width, 1120);
  EXPECT_EQ(kMainWindow.height, 760);
  EXPECT_EQ(kMainWindow.min_width, 900);
  EXPECT_EQ(kMainWindow.min_height, 640);
  // A hex escape takes in as many hex digits as follow it, so the space after \x94 also ends the
  // escape.
  EXPECT_EQ(kTrayTooltip, "Tidewell \xE2\x80\x94 private local file history");
  // The adjacent literals join into one string, and the space at the end of the first is what
  // separates its last directive from the next one.
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "frame-src 'self' data:; object-src 'none'; connect-src 'self'");
}

// Ties a compiled constant to a value in the style sheet, so changing the colour in one place
// alone fails here.
TEST(AppConfigTest, TheWindowsBackgroundIsThePagesOwn) {
  std::ifstream file(TIDEWELL_PAGE_STYLE);
  ASSERT_TRUE(file) << TIDEWELL_PAGE_STYLE;
  std::stringstream text;
  // An empty file leaves the text empty, and the search for the key then stops the test.
  text << file.rdbuf();
  const std::string style = text.str();
  const std::string key = "--bg:";
  const size_t at = style.find(key);
  ASSERT_NE(at, std::string::npos);
  // In "--bg: red;" the key ends at 5, the value starts at 6 and the semicolon is at 9, so three
  // characters are compared. If nothing follows the key, both searches yield npos and the
  // assertion catches it.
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
  // Accepted arguments are expected as the very text that was sent: key order and inner spacing
  // survive, and a brace inside a string does not end the object. Missing or null arguments become
  // "{}", while an array or a string is refused.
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
    // Fatal because the branches below read either the value or the error, and only one of them
    // exists. Rows that are refused leave their command and args columns unused.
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
