// A restore sink that writes to an open file descriptor (a temporary file the
// caller later flushes and moves into place). The descriptor stays the
// caller's: this neither flushes nor closes it.
#pragma once

#include <cstdint>
#include <span>

#include "tidewell/common/result.h"
#include "tidewell/storage/restore.h"

namespace tidewell::service {

class FdByteWriter final : public storage::ByteWriter {
 public:
  explicit FdByteWriter(int fd) : fd_(fd) {}

  // Every byte or the system's error (retrying short writes and EINTR).
  Status write_all(std::span<const uint8_t> bytes) override;
  uint64_t bytes_written() const { return written_; }

 private:
  int fd_;
  uint64_t written_ = 0;
};

}  // namespace tidewell::service
