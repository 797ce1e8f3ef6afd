// zstd compression of chunk objects: one standard frame per object, level 3,
// the library's default frame parameters (content size recorded, no checksum),
// no dictionary. Each (de)compressor keeps one zstd context for its lifetime and
// is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tidewell/common/result.h"

namespace tidewell::storage {

inline constexpr int kZstdLevel = 3;

class ZstdCompressor {
 public:
  ZstdCompressor();
  ~ZstdCompressor();
  ZstdCompressor(ZstdCompressor&&) noexcept;
  ZstdCompressor& operator=(ZstdCompressor&&) noexcept;
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;

  // Replaces out's contents with one level-3 frame holding input. out's
  // capacity is reused, so a caller that keeps one vector allocates only while
  // it grows. On failure out holds nothing meaningful.
  Status compress(std::span<const uint8_t> input, std::vector<uint8_t>& out);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

class ZstdDecompressor {
 public:
  ZstdDecompressor();
  ~ZstdDecompressor();
  ZstdDecompressor(ZstdDecompressor&&) noexcept;
  ZstdDecompressor& operator=(ZstdDecompressor&&) noexcept;
  ZstdDecompressor(const ZstdDecompressor&) = delete;
  ZstdDecompressor& operator=(const ZstdDecompressor&) = delete;

  // Replaces out's contents with the content of frame, which must be exactly
  // one zstd frame: no trailing bytes, no skippable frame. Fails without
  // decompressing anything when the frame declares more than max_size bytes,
  // and stops as soon as a frame without a declared size exceeds it. Errors
  // from zstd itself keep its code (ErrorKind::kZstd); the shape checks are
  // plain messages. On failure out holds nothing meaningful.
  Status decompress(std::span<const uint8_t> frame, size_t max_size, std::vector<uint8_t>& out);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace tidewell::storage
