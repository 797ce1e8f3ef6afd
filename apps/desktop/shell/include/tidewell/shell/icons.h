// The program's two built-in images, 16 x 16 pixels of 8-bit RGBA (red, green,
// blue, alpha), rows top to bottom, pixels left to right: 1024 bytes each.
#pragma once

#include <array>
#include <cstdint>

namespace tidewell::shell {

inline constexpr int kIconSide = 16;
using IconPixels = std::array<uint8_t, kIconSide * kIconSide * 4>;

// The tray image: a 12 x 12 square of (238, 238, 238) opaque pixels at columns
// and rows 2..13, inside a fully transparent 2-pixel frame.
const IconPixels& tray_icon_rgba();

// The window icon, fully opaque: a light grey rounded square on black carrying
// the mark "TW" in dark grey.
const IconPixels& window_icon_rgba();

}  // namespace tidewell::shell
