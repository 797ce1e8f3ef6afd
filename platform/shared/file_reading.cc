// Reads to the end of a buffer or a file, the same on every system over the
// platform's own calls.
#include <algorithm>
#include <cerrno>
#include <string>

#include "tidewell/platform/file.h"

namespace tidewell::platform {

Result<size_t> read_full(int fd, std::span<uint8_t> buffer) {
  size_t total = 0;
  while (total < buffer.size()) {
    TW_ASSIGN_OR_RETURN(const size_t got, read_some(fd, buffer.subspan(total)));
    if (got == 0) break;
    total += got;
  }
  return total;
}

Result<std::vector<uint8_t>> read_file(const fs::path& path) {
  TW_ASSIGN_OR_RETURN(OpenedFile opened, open_for_read_with_metadata(path));
  std::vector<uint8_t> out(static_cast<size_t>(opened.metadata.size));
  TW_ASSIGN_OR_RETURN(size_t got, read_full(opened.fd.get(), out));
  out.resize(got);
  // The file may have grown since the look at its size: read to its real end.
  for (;;) {
    uint8_t more[65536];
    TW_ASSIGN_OR_RETURN(const size_t extra, read_some(opened.fd.get(), more));
    if (extra == 0) break;
    out.insert(out.end(), more, more + extra);
  }
  return out;
}

Result<std::vector<uint8_t>> read_small_regular_file(const fs::path& path, size_t max_bytes) {
  // The name is looked at before the open: opening some devices has effects.
  TW_ASSIGN_OR_RETURN(const FileMetadata named, stat_path(path));
  if (named.type == FileType::kDirectory) return fail(Error::io(EISDIR));
  if (named.type != FileType::kRegular) return fail_message("not a regular file");
  TW_ASSIGN_OR_RETURN(OpenedFile opened, open_for_read_with_metadata(path));
  if (opened.metadata.type != FileType::kRegular) return fail_message("not a regular file");
  std::vector<uint8_t> out(std::min<uint64_t>(opened.metadata.size, max_bytes) + 1);
  size_t total = 0;
  for (;;) {
    if (total == out.size()) {
      if (out.size() > max_bytes) break;
      out.resize(std::min<size_t>(out.size() * 2, max_bytes + 1));
    }
    TW_ASSIGN_OR_RETURN(const size_t got,
                        read_some(opened.fd.get(), std::span<uint8_t>(out).subspan(total)));
    if (got == 0) break;
    total += got;
  }
  if (total > max_bytes) {
    return fail_message("larger than " + std::to_string(max_bytes) + " bytes");
  }
  out.resize(total);
  return out;
}

}  // namespace tidewell::platform
