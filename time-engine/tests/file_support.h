// The engine tests' temporary folders (the platform's test folder), the one
// way they write a file, and what their expectations are written with on every
// system.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tidewell/common/error.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::engine::testing_support {

using platform::testing::TempFolder;

// Letters beyond ASCII as a name's bytes: on Linux, where a name is bytes,
// Latin-1 bytes that are not UTF-8; on Windows, whose names are UTF-16 text and
// cannot hold bytes that are no text, the same letters as UTF-8.
#ifdef _WIN32
inline const std::string kEAcute = "\u00e9";
inline const std::string kEGrave = "\u00e8";
inline const std::string kAGrave = "\u00e0";
#else
inline const std::string kEAcute = "\xe9";
inline const std::string kEGrave = "\xe8";
inline const std::string kAGrave = "\xe0";
#endif

// A path's text with "/" for the system's separator, as expectations are
// written.
inline std::string with_slashes(std::string text) {
  std::replace(text.begin(), text.end(), kPathSeparator, '/');
  return text;
}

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
