// Windows names a file's final path in the verbatim form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."). Users read and write the plain form, the store and the
// engine keep it, and the platform adds the prefix back wherever a path needs
// it (a long one), so the folders the service keeps and compares are plain.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::service {

// The text without a verbatim prefix in front of a drive letter or a server
// ("UNC" in any letter case); any other text as it is.
std::string text_without_verbatim_prefix(std::string_view text);
// The same for a path's names as bytes.
std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path);

}  // namespace tidewell::service
