// Content-defined chunking of file content (FastCDC, 2020 form, normalization
// level 1, unseeded). Boundaries depend only on the bytes, so an edit moves only
// the chunks around it and the rest keep their hashes. A FileChunker is used by
// one thread at a time; it never owns or closes the file descriptor it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tidewell/common/result.h"
#include "tidewell/content/content_hash.h"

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
  //
  // With whole_stream set, every byte read is also fed to that hasher, exactly
  // once and in order, by the time next() reports the end of the file; the
  // caller resets it beforehand. Feeding happens in large spans aligned to the
  // stream's offset, which BLAKE3 hashes at full SIMD width (fed chunk by chunk,
  // at content-defined offsets, it runs at about half the speed). A stream that
  // turns out to be a single chunk is not fed at all: its hash is that chunk's
  // own, and stream_is_one_chunk() says so.
  //
  // known_size is a regular file's size when it was opened. Once that many bytes
  // are in hand, a read that returns less than asked ends the input, saving the
  // read that would return nothing; before that, a short read is followed by
  // another, which returns the rest or the read error. A file that grew meanwhile
  // is the caller's to notice, by its size after reading.
  void reset(int fd, Blake3Hasher* whole_stream = nullptr,
             std::optional<uint64_t> known_size = std::nullopt);

  // The next chunk, valid until the next call to next() or reset(); an empty
  // span once the file is exhausted. A read failure is returned as the I/O
  // error itself, without a context message: the caller knows which file it was.
  Result<std::span<const uint8_t>> next();

  // Whether the stream, read to its end, is one single chunk, which is then
  // never fed to the whole-stream hasher. Set when that chunk is returned.
  bool stream_is_one_chunk() const { return one_chunk_; }

 private:
  void feed_whole_stream(size_t up_to);

  std::unique_ptr<uint8_t[]> buffer_;  // kMaxChunkSize bytes
  int fd_ = -1;
  std::optional<uint64_t> known_size_;
  Blake3Hasher* whole_stream_ = nullptr;
  uint64_t buffer_offset_ = 0;  // stream offset of buffer_[0]
  size_t begin_ = 0;            // first byte of buffer_ not yet handed out
  size_t end_ = 0;              // one past the last byte read into buffer_
  size_t fed_ = 0;              // one past the last byte fed to whole_stream_
  bool at_eof_ = false;
  bool one_chunk_ = false;
};

}  // namespace tidewell::storage
