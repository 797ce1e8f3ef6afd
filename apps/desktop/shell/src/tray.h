// The tray icon and its menu (Ayatana AppIndicator). Internal to the shell.
#pragma once

#include <filesystem>

#include "tidewell/common/result.h"
#include "tidewell/shell/desktop_shell.h"

namespace tidewell::shell {

// Writes the tray image into runtime_folder (the indicator takes a file, not
// pixels) and shows the icon with the menu "Open Tidewell", "Pause protection",
// "Resume protection", a separator and "Quit", which run `actions`. The middle
// click (the indicator's secondary activation) runs "Open Tidewell"; the
// indicator's title carries the tooltip text. Lives until the process ends.
Status build_tray(const std::filesystem::path& runtime_folder, TrayActions actions);

}  // namespace tidewell::shell
