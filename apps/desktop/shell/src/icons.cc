/*
 * Draws both icons in code, one from a coordinate test and one from a character map, as rows of
 * RGBA bytes. Each is built on the first request and kept in a function-local static, which C++
 * initialises once even when threads race to it. Later calls return the same array.
 */
#include "tidewell/shell/icons.h"

#include <string_view>

namespace tidewell::shell {

namespace {

IconPixels build_tray_icon() {
  // Zero-filled, so pixels the loop skips stay fully transparent.
  IconPixels pixels{};
  for (int row = 0; row < kIconSide; ++row) {
    for (int column = 0; column < kIconSide; ++column) {
      const bool inside = row >= 2 && row <= 13 && column >= 2 && column <= 13;
      // Four bytes per pixel, row by row: row 2, column 3 starts at byte (2 * 16 + 3) * 4 = 140.
      uint8_t* p = &pixels[static_cast<size_t>((row * kIconSide + column) * 4)];
      if (inside) {
        p[0] = p[1] = p[2] = 238;
        p[3] = 255;
      }
    }
  }
  return pixels;
}

// '.' black, '#' light grey, 'x' dark grey.
constexpr std::string_view kWindowIconArt[kIconSide] = {
    "................",  //
    "...##########...",  //
    "..############..",  //
    ".##############.",  //
    ".##############.",  //
    ".#xxx#x#####x##.",  //
    ".##x##x#####x##.",  //
    ".##x##x##x##x##.",  //
    ".##x##x##x##x##.",  //
    ".##x###x#x#x###.",  //
    ".##x###x###x###.",  //
    ".##############.",  //
    ".##############.",  //
    "..############..",  //
    "...##########...",  //
    "................",  //
};

// Guards the unchecked column index in build_window_icon; a missing row would be an empty view and
// fail here too.
constexpr bool art_is_square() {
  for (auto row : kWindowIconArt) {
    if (row.size() != kIconSide) return false;
  }
  return true;
}
static_assert(art_is_square());

IconPixels build_window_icon() {
  IconPixels pixels{};
  for (int row = 0; row < kIconSide; ++row) {
    for (int column = 0; column < kIconSide; ++column) {
      uint8_t* p = &pixels[static_cast<size_t>((row * kIconSide + column) * 4)];
      const char cell = kWindowIconArt[row][static_cast<size_t>(column)];
      // A character other than '#' or 'x' comes out black.
      const uint8_t level = cell == '#' ? 214 : cell == 'x' ? 64 : 0;
      p[0] = p[1] = p[2] = level;
      p[3] = 255;
    }
  }
  return pixels;
}

}  // namespace

const IconPixels& tray_icon_rgba() {
  static const IconPixels pixels = build_tray_icon();
  return pixels;
}

const IconPixels& window_icon_rgba() {
  static const IconPixels pixels = build_window_icon();
  return pixels;
}

}  // namespace tidewell::shell
