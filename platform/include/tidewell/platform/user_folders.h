// The user's own folders, as the XDG base-directory rules name them, and the
// process environment behind them. A variable that is unset, empty or relative
// is ignored, as those rules say, and the documented default under the home
// folder is used instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// The value of an environment variable, none when it is not set.
std::optional<std::string> environment_value(const char* name);

// $HOME when it is absolute, else the home folder of the user's password entry.
Result<std::filesystem::path> home_folder();
// $XDG_CONFIG_HOME, default ~/.config.
Result<std::filesystem::path> config_home();
// $XDG_DATA_HOME, default ~/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_CACHE_HOME, default ~/.cache.
Result<std::filesystem::path> cache_home();
// $XDG_STATE_HOME, default ~/.local/state: where a program keeps its logs.
Result<std::filesystem::path> state_home();
// $XDG_RUNTIME_DIR; it has no default.
std::optional<std::filesystem::path> runtime_home();

// Creates the folder (and any missing parents, with the default mode) so that
// only its owner can enter it: mode 0700, also when it existed already.
// Returns the system error with no context message.
Status create_private_directory(const std::filesystem::path& path);

}  // namespace tidewell::platform
