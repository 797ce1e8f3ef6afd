// The per-user folders of the XDG base-directory rules. A variable that is
// unset, empty or relative is ignored, as those rules say, and the documented
// default under the home folder is used instead.
#pragma once

#include <filesystem>
#include <optional>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// $HOME when it is absolute, else the home folder of the user's password entry.
Result<std::filesystem::path> home_folder();
// $XDG_CONFIG_HOME, default ~/.config.
Result<std::filesystem::path> config_home();
// $XDG_DATA_HOME, default ~/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_RUNTIME_DIR; it has no default.
std::optional<std::filesystem::path> runtime_home();

}  // namespace tidewell::platform
