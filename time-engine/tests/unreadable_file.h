// Makes captures of one file fail with an error that may pass later, for as
// long as it lives. On Linux, as an ordinary user the file's permissions are
// taken away; as root, which reads any file whatever its mode, the platform's
// fault hook refuses the object writes of the capture instead. The hook is
// process-wide: use this only while no engine thread runs, or around an
// engine's whole life. On Windows the file is held open with no sharing, so
// every other open of it fails with a sharing violation until it is closed.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"

namespace tidewell::engine::testing_support {

#ifdef _WIN32

class UnreadableFile {
 public:
  explicit UnreadableFile(const std::filesystem::path& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << "hold " << path << ": " << ::GetLastError();
  }
  ~UnreadableFile() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

 private:
  HANDLE handle_;
};

#else

class UnreadableFile {
 public:
  explicit UnreadableFile(std::filesystem::path path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      std::filesystem::permissions(path_, std::filesystem::perms::none);
      return;
    }
    platform::set_file_op_hook([](platform::FileOp op, const std::filesystem::path&) {
      return op == platform::FileOp::kCreateExclusive ? EACCES : 0;
    });
  }
  ~UnreadableFile() {
    if (::geteuid() != 0) {
      std::filesystem::permissions(
          path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      return;
    }
    platform::set_file_op_hook(nullptr);
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

 private:
  std::filesystem::path path_;
};

#endif

}  // namespace tidewell::engine::testing_support
