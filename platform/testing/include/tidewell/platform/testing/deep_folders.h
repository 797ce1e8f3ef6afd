// Folder trees deeper than one path can name (PATH_MAX), made and removed
// through descriptors, for tests of what such trees meet.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform::testing {

struct DeepFolder {
  std::filesystem::path path;  // the innermost folder
  UniqueFd fd;                 // open on it
};

// Makes levels nested folders, each called name, inside base, one level at a
// time through descriptors.
Result<DeepFolder> make_deep_folder(const std::filesystem::path& base, size_t levels,
                                    const std::string& name);

// Writes a new file called name with content into the open folder.
Status write_file_in(int folder_fd, const std::string& name, std::string_view content);

// Removes everything inside folder, however deep, through descriptors. A folder
// that cannot be listed stops the removal with its error.
Status remove_inside(const std::filesystem::path& folder);

}  // namespace tidewell::platform::testing
