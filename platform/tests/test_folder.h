// A fresh, empty folder for the running test, under the test temp folder and
// named after the process and the test, so leftovers are easy to trace. The
// test removes it when done.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tidewell::platform {

inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) /
      (prefix + "-" + std::to_string(::getpid()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace tidewell::platform
