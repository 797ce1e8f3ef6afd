// The user's own folders and the process environment that names them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// The value of an environment variable, none when it is not set.
std::optional<std::string> environment_value(const char* name);

// HOME when set and not empty, else the home folder of the user database
// entry of this process's user.
Result<std::filesystem::path> home_folder();

// Creates the folder (and any missing parents, with the default mode) so that
// only its owner can enter it: mode 0700, also when it existed already.
// Returns the system error with no context message.
Status create_private_directory(const std::filesystem::path& path);

}  // namespace tidewell::platform
