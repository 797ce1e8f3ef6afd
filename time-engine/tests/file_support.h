// The engine tests' temporary folders (the platform's test folder) and the
// one way they write a file.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tidewell/common/error.h"
#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::engine::testing_support {

using platform::testing::TempFolder;

// What the system's error for a missing file or folder reads as, a path's
// place left out: Windows keeps its own code (ERROR_FILE_NOT_FOUND).
inline std::string not_found_text() {
#ifdef _WIN32
  return Error::io(std::error_code(2, std::system_category())).chain();
#else
  return Error::io(ENOENT).chain();
#endif
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace tidewell::engine::testing_support
