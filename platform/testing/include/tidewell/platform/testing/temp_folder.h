// A fresh folder for one test under the test temp folder, removed with
// everything in it when dropped, however deep. Its path is canonical, so
// expectations need no resolving. Tests only: a folder it cannot make is a test
// failure.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include <stdlib.h>

#include "tidewell/platform/testing/deep_folders.h"
#endif

namespace tidewell::platform::testing {

class TempFolder {
 public:
  // The folder's name is prefix and six random characters.
  explicit TempFolder(std::string_view prefix = "tidewell") {
    const std::filesystem::path base(::testing::TempDir());
#ifdef _WIN32
    // No mkdtemp here: a new folder is one that create_directory made.
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
    std::error_code error;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name = std::string(prefix) + "-";
      for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
      const std::filesystem::path candidate = base / name;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = std::filesystem::canonical(candidate, error);
      }
    }
    EXPECT_FALSE(path_.empty()) << "make a folder in " << base.string() << ": " << error.message();
#else
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << "make a folder like " << pattern;
    std::error_code ignored;
    path_ = std::filesystem::canonical(pattern, ignored);
#endif
  }
  ~TempFolder() {
    if (path_.empty()) return;
#ifndef _WIN32
    // Deeper than one path can name: removed through descriptors first.
    (void)remove_inside(path_);
#endif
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
