// The extension rule shared by previews and copy names: the part of a file
// name after its last dot; a name that begins with its only dot has none, and a
// trailing dot gives an empty one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::service {

struct FileNameParts {
  std::string stem;                      // the name without "." and the extension
  std::optional<std::string> extension;  // without the dot
};

FileNameParts split_file_name(std::string_view name);

}  // namespace tidewell::service
