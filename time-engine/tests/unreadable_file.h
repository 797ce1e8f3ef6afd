// Makes captures of one file fail with "permission denied" for as long as it
// lives. As an ordinary user the file's permissions are taken away; as root,
// which reads any file whatever its mode, the platform's fault hook refuses the
// object writes of the capture instead. Either way the failure is one that may
// pass later. The hook is process-wide: use this only while no engine thread
// runs, or around an engine's whole life.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"

namespace tidewell::engine::testing_support {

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

}  // namespace tidewell::engine::testing_support
