// A fresh, empty folder for the running Windows test, under the temporary
// folder and named after the process and the test, so leftovers are easy to
// trace. The test removes it when done.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tidewell::platform::testing {

inline std::filesystem::path fresh_folder(const std::string& prefix) {
  // A parameterised test's name holds '/', which is no part of a name here.
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : test) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      (prefix + "-" + std::to_string(::GetCurrentProcessId()) + "-" + test);
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace tidewell::platform::testing
