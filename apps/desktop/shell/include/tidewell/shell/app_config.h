// The program's own configuration, fixed at build time: identity, the one
// window, the page's origin and its content security policy. There is no
// configuration file of the shell on disk.
#pragma once

#include <string_view>

#include "tidewell/shell/identity.h"

namespace tidewell::shell {

// The identity comes from the build, which gives the installed launcher, its
// metadata and the package the same names and version.
inline constexpr std::string_view kProductName = TIDEWELL_PRODUCT_NAME;
inline constexpr std::string_view kVersion = TIDEWELL_VERSION;
// Names the data folder, the runtime folder, the autostart entry, the launcher
// and the icons, and is the key by which a second copy finds the running one.
inline constexpr std::string_view kIdentifier = TIDEWELL_APP_ID;
// The executable's name, which is also the package's.
inline constexpr std::string_view kPackageName = TIDEWELL_EXECUTABLE;

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // path of the embedded file the window opens
  std::string_view title;
  int width;  // logical pixels
  int height;
  int min_width;
  int min_height;
  bool centred;
};
inline constexpr WindowConfig kMainWindow{"main", "/index.html", "Tidewell", 1120,
                                          760,    900,           640,        true};

// The page's own background (its style sheet's --bg). The window and the web
// view show it from the start, so the page does not paint over a light theme
// colour that flashed first.
inline constexpr std::string_view kPageBackground = "#0b0c0e";

// The page is served under a custom scheme of the program, registered as
// secure; its origin is what 'self' means in the policy below.
inline constexpr std::string_view kPageScheme = "tidewell";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "tidewell://app";

// The one policy of the page, wherever it is served: the program's scheme and
// the loopback test host both send it with every file. Scripts only from the
// page's own origin, inline styles, images and frames from the origin or data:
// URLs (previews), no objects. Commands travel over the web view's message
// channel, which no policy governs; connections go only to the page's own
// origin, which is where the test host answers them.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "frame-src 'self' data:; object-src 'none'; connect-src 'self'";

inline constexpr std::string_view kTrayTooltip = "Tidewell \u2014 private local file history";

}  // namespace tidewell::shell
