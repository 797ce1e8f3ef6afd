// The engine tests' temporary folders (the platform's test folder) and the
// one way they write a file.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::engine::testing_support {

using platform::testing::TempFolder;

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace tidewell::engine::testing_support
