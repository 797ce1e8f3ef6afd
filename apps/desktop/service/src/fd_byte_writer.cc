/*
 * Writes bytes to a descriptor and counts only those of calls that succeeded whole.
 */
#include "tidewell/service/fd_byte_writer.h"

#include "tidewell/platform/file.h"

namespace tidewell::service {

Status FdByteWriter::write_all(std::span<const uint8_t> bytes) {
  TW_RETURN_IF_ERROR(platform::write_all(fd_, bytes));
  written_ += bytes.size();
  return {};
}

}  // namespace tidewell::service
