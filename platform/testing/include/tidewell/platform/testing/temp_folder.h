// A fresh folder for one test under the test temp folder, removed with
// everything in it when dropped, however deep (through descriptors). Its path
// is canonical, so expectations need no resolving. Tests only: a folder it
// cannot make is a test failure.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tidewell/platform/testing/deep_folders.h"

namespace tidewell::platform::testing {

class TempFolder {
 public:
  // The folder's name is prefix and six random characters.
  explicit TempFolder(std::string_view prefix = "tidewell") {
    std::string pattern =
        (std::filesystem::path(::testing::TempDir()) / (std::string(prefix) + "-XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << "make a folder like " << pattern;
    std::error_code ignored;
    path_ = std::filesystem::canonical(pattern, ignored);
  }
  ~TempFolder() {
    if (path_.empty()) return;
    (void)remove_inside(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

}  // namespace tidewell::platform::testing
