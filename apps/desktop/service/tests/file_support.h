// The service tests' temporary folders (the platform's test folder) and the
// small file helpers they share.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/testing/temp_folder.h"

#ifdef _WIN32
#include "tidewell/platform/testing/wine_setup.h"
#endif

namespace tidewell::service::testing_support {

using platform::testing::TempFolder;

// Wine answers a file's last change as its creation time, so a file the
// program identified and then wrote is no longer the file it identified: a
// restore's temporary file is then left for the next start to clean. Windows
// keeps the creation time.
inline constexpr const char* kWineMovesCreationTimes =
    "Wine reports a file's change time as its creation time";
inline bool wine_moves_creation_times() {
#ifdef _WIN32
  return platform::testing::running_under_wine();
#else
  return false;
#endif
}

// The system's words for a missing file.
#ifdef _WIN32
inline constexpr const char* kMissingFileText = "File not found";
#else
inline constexpr const char* kMissingFileText = "No such file or directory";
#endif

// A path's text as JSON writes it between its quotes: a Windows path's
// backslashes are escaped.
inline std::string json_text_of(const std::filesystem::path& path) {
  const std::string quoted = nlohmann::json(path_bytes(path)).dump();
  return quoted.substr(1, quoted.size() - 2);
}

inline void write_text(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of a folder (not descending) with its contents.
inline std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = read_text(entry.path());
  }
  return files;
}

}  // namespace tidewell::service::testing_support
