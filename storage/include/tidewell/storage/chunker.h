// Content-defined chunking of file content (FastCDC, 2020 form, normalization
// level 1, unseeded). Boundaries depend only on the bytes, so an edit moves only
// the chunks around it and the rest keep their hashes. A FileChunker is used by
// one thread at a time; it never owns or closes the file descriptor it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tidewell/common/result.h"

namespace tidewell::storage {

// Chunk sizes in bytes. Changing any of them changes every boundary, and with it
// the sharing of chunks between versions captured before and after the change.
inline constexpr size_t kMinChunkSize = 16384;
inline constexpr size_t kAvgChunkSize = 65536;
inline constexpr size_t kMaxChunkSize = 262144;

// Length of the first chunk of data: the first cut point, or data.size() when
// data is no longer than kMinChunkSize or holds no cut point before its end,
// capped at kMaxChunkSize. Only the first kMaxChunkSize bytes are examined, so
// a caller that hands over min(kMaxChunkSize, bytes left) gets the same answer
// as one that hands over everything.
size_t find_chunk_boundary(std::span<const uint8_t> data);

// Streams a file through one buffer of kMaxChunkSize bytes, allocated once per
// chunker and reused across files through reset(fd). A moved-from chunker may
// only be assigned to or destroyed.
class FileChunker {
 public:
  FileChunker();
  ~FileChunker();
  FileChunker(FileChunker&&) noexcept;
  FileChunker& operator=(FileChunker&&) noexcept;
  FileChunker(const FileChunker&) = delete;
  FileChunker& operator=(const FileChunker&) = delete;

  // Starts on a new open file, read from its current offset. The caller keeps
  // ownership of fd and must keep it open while next() is called.
  void reset(int fd);

  // The next chunk, valid until the next call to next() or reset(); an empty
  // span once the file is exhausted. A read failure is returned as the I/O
  // error itself, without a context message: the caller knows which file it was.
  Result<std::span<const uint8_t>> next();

 private:
  std::unique_ptr<uint8_t[]> buffer_;  // kMaxChunkSize bytes
  int fd_ = -1;
  size_t begin_ = 0;  // first byte of buffer_ not yet handed out
  size_t end_ = 0;    // one past the last byte read into buffer_
  bool at_eof_ = false;
};

}  // namespace tidewell::storage
