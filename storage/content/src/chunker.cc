#include "tidewell/content/chunker.h"

#include <algorithm>
#include <cstring>

#include "gear.h"
#include "tidewell/platform/file.h"

namespace tidewell::storage {
namespace {

using gear::kGear;
using gear::kGearShifted;
using gear::kMaskL;
using gear::kMaskS;

// Scans data[i, end) for the first position whose fingerprint has no bit of
// kMask set, two bytes per step (the fingerprint is kept shifted by one after
// the first byte of a pair, which the shifted table and mask account for).
// Returns the chunk length (one past the cut byte) or 0 when none is found;
// fp and i carry over to the next range.
template <uint64_t kMask>
inline size_t scan(const uint8_t* data, size_t& i, size_t end, uint64_t& fp) {
  constexpr uint64_t kMaskShifted = kMask << 1;
  uint64_t h = fp;
  size_t pos = i;
  // Eight bytes per round keep the loop test off the fingerprint's critical path.
  // A pair step reports the chunk length at a cut, else 0.
  const auto pair = [&h](const uint8_t* p) -> size_t {
    h = (h << 2) + kGearShifted[p[0]];
    if ((h & kMaskShifted) == 0) [[unlikely]] {
      return 1;
    }
    h += kGear[p[1]];
    if ((h & kMask) == 0) [[unlikely]] {
      return 2;
    }
    return 0;
  };
  while (pos + 8 <= end) {
    const uint8_t* p = data + pos;
    if (size_t k = pair(p); k != 0) [[unlikely]] {
      return pos + k;
    }
    if (size_t k = pair(p + 2); k != 0) [[unlikely]] {
      return pos + 2 + k;
    }
    if (size_t k = pair(p + 4); k != 0) [[unlikely]] {
      return pos + 4 + k;
    }
    if (size_t k = pair(p + 6); k != 0) [[unlikely]] {
      return pos + 6 + k;
    }
    pos += 8;
  }
  for (; pos < end; ++pos) {
    h = (h << 1) + kGear[data[pos]];
    if ((h & kMask) == 0) return pos + 1;
  }
  fp = h;
  i = pos;
  return 0;
}

}  // namespace

size_t find_chunk_boundary(std::span<const uint8_t> data) {
  const size_t n = std::min(data.size(), kMaxChunkSize);
  if (n <= kMinChunkSize) return n;
  // The first kMinChunkSize bytes can never end a chunk, so they are not hashed.
  uint64_t fp = 0;
  size_t i = kMinChunkSize;
  if (size_t cut = scan<kMaskS>(data.data(), i, std::min(n, kAvgChunkSize), fp); cut != 0) {
    return cut;
  }
  if (size_t cut = scan<kMaskL>(data.data(), i, n, fp); cut != 0) return cut;
  return n;
}

FileChunker::FileChunker() : buffer_(std::make_unique_for_overwrite<uint8_t[]>(kMaxChunkSize)) {}
FileChunker::~FileChunker() = default;
FileChunker::FileChunker(FileChunker&&) noexcept = default;
FileChunker& FileChunker::operator=(FileChunker&&) noexcept = default;

void FileChunker::reset(int fd, Blake3Hasher* whole_stream, std::optional<uint64_t> known_size) {
  fd_ = fd;
  known_size_ = known_size;
  whole_stream_ = whole_stream;
  buffer_offset_ = 0;
  begin_ = 0;
  end_ = 0;
  fed_ = 0;
  at_eof_ = false;
  one_chunk_ = false;
}

void FileChunker::feed_whole_stream(size_t up_to) {
  if (up_to <= fed_) return;
  whole_stream_->update({buffer_.get() + fed_, up_to - fed_});
  fed_ = up_to;
}

Result<std::span<const uint8_t>> FileChunker::next() {
  uint8_t* const buffer = buffer_.get();
  // A cut is decided on min(kMaxChunkSize, bytes left), exactly what the
  // in-memory finder would see, so the buffer is topped up before every cut.
  if (begin_ != 0) {
    // Bytes handed out leave the buffer now; each must have been hashed first.
    if (whole_stream_ != nullptr && !one_chunk_) feed_whole_stream(begin_);
    std::memmove(buffer, buffer + begin_, end_ - begin_);
    end_ -= begin_;
    fed_ -= std::min(fed_, begin_);
    buffer_offset_ += begin_;
    begin_ = 0;
  }
  while (!at_eof_ && end_ < kMaxChunkSize) {
    const size_t wanted = kMaxChunkSize - end_;
    TW_ASSIGN_OR_RETURN(const size_t got, platform::read_some(fd_, {buffer + end_, wanted}));
    end_ += got;
    if (got == 0 || (got < wanted && known_size_ && buffer_offset_ + end_ >= *known_size_)) {
      at_eof_ = true;
    }
  }
  const size_t length = find_chunk_boundary({buffer, end_});
  if (buffer_offset_ == 0 && at_eof_ && length == end_ && length != 0) one_chunk_ = true;
  if (whole_stream_ != nullptr && !one_chunk_) {
    if (at_eof_) {
      feed_whole_stream(end_);
    } else {
      // Up to the last whole stride of the stream read so far: one stride is
      // as many BLAKE3 chunks as its widest kernel hashes at once.
      constexpr uint64_t kStride = 16 * 1024;
      const uint64_t stream_end = buffer_offset_ + end_;
      const uint64_t aligned = stream_end - stream_end % kStride;
      if (aligned > buffer_offset_) {
        feed_whole_stream(static_cast<size_t>(aligned - buffer_offset_));
      }
    }
  }
  begin_ = length;
  return std::span<const uint8_t>(buffer, length);
}

}  // namespace tidewell::storage
