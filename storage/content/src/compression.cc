/*
 * Packs a byte span into one zstd frame and unpacks such a frame under a caller-given size limit.
 * Each class owns a zstd context that its calls reuse, so an object must not serve two threads at
 * once. Decompression first checks the magic number and that one frame spans the whole input. It
 * then takes one of two paths: a single call when the header declares the content size, or a
 * growing buffer when it does not. After a failure the output vector may hold partial or leftover
 * bytes, so read it only on success.
 */
#include "tidewell/content/compression.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tidewell::storage {
namespace {

Error zstd_error(size_t code) { return Error::zstd(code, ZSTD_getErrorName(code)); }

// The frames we write, and the only ones we accept, start with the standard
// magic number; skippable frames carry no content and are refused.
bool starts_with_zstd_magic(std::span<const uint8_t> frame) {
  if (frame.size() < 4) return false;
  // Assembled low byte first, so the result is the same on any host: 28 b5 2f fd gives 0xfd2fb528.
  // The casts keep the shift by 24 out of signed int.
  const uint32_t magic = uint32_t{frame[0]} | uint32_t{frame[1]} << 8 | uint32_t{frame[2]} << 16 |
                         uint32_t{frame[3]} << 24;
  return magic == ZSTD_MAGICNUMBER;
}

}  // namespace

struct ZstdCompressor::Context {
  Context() : cctx(ZSTD_createCCtx()) {}
  ~Context() { ZSTD_freeCCtx(cctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ZSTD_CCtx* cctx;
};

ZstdCompressor::ZstdCompressor() : context_(std::make_unique<Context>()) {}
ZstdCompressor::~ZstdCompressor() = default;
ZstdCompressor::ZstdCompressor(ZstdCompressor&&) noexcept = default;
ZstdCompressor& ZstdCompressor::operator=(ZstdCompressor&&) noexcept = default;

Status ZstdCompressor::compress(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  // The pointer is null in a moved-from object, and cctx is null when zstd could not allocate it;
  // both end in the same error.
  if (context_ == nullptr || context_->cctx == nullptr) {
    return fail_message("zstd compression context could not be allocated");
  }
  const size_t bound = ZSTD_compressBound(input.size());
  if (ZSTD_isError(bound)) return fail(zstd_error(bound));
  // Sized for the worst case, so the output cannot run out of room. The later shrink keeps the
  // capacity, which lets a reused vector avoid reallocating.
  out.resize(bound);
  // compressCCtx starts every call from the level's defaults, so nothing set by
  // an earlier call carries over; it records the content size in the header.
  const size_t written = ZSTD_compressCCtx(context_->cctx, out.data(), out.size(), input.data(),
                                           input.size(), kZstdLevel);
  if (ZSTD_isError(written)) return fail(zstd_error(written));
  out.resize(written);
  return {};
}

struct ZstdDecompressor::Context {
  Context() : dctx(ZSTD_createDCtx()) {}
  ~Context() { ZSTD_freeDCtx(dctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ZSTD_DCtx* dctx;
};

ZstdDecompressor::ZstdDecompressor() : context_(std::make_unique<Context>()) {}
ZstdDecompressor::~ZstdDecompressor() = default;
ZstdDecompressor::ZstdDecompressor(ZstdDecompressor&&) noexcept = default;
ZstdDecompressor& ZstdDecompressor::operator=(ZstdDecompressor&&) noexcept = default;

Status ZstdDecompressor::decompress(std::span<const uint8_t> frame, size_t max_size,
                                    std::vector<uint8_t>& out) {
  if (context_ == nullptr || context_->dctx == nullptr) {
    return fail_message("zstd decompression context could not be allocated");
  }
  ZSTD_DCtx* const dctx = context_->dctx;
  if (!starts_with_zstd_magic(frame)) return fail_message("not a zstd frame");
  // Walks the block headers without decoding content, so a cut-off frame already fails here.
  const size_t frame_size = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(frame_size)) return fail(zstd_error(frame_size));
  if (frame_size != frame.size()) {
    return fail_message("zstd frame followed by " + std::to_string(frame.size() - frame_size) +
                        " extra bytes");
  }

  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return fail_message("not a zstd frame");
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    // Checked before the resize, so a header claiming a huge size costs no memory. Content of
    // exactly max_size passes, and the cast below cannot truncate.
    if (declared > max_size) {
      return fail_message("zstd frame content of " + std::to_string(declared) +
                          " bytes exceeds the limit of " + std::to_string(max_size));
    }
    out.resize(static_cast<size_t>(declared));
    const size_t got =
        ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(got)) return fail(zstd_error(got));
    if (got != out.size()) {
      return fail_message("zstd frame content of " + std::to_string(got) +
                          " bytes differs from its declared " + std::to_string(declared));
    }
    return {};
  }

  // A frame written in streaming mode does not declare its size: decompress in
  // steps, never holding more than max_size + 1 bytes, so an oversized frame is
  // caught without inflating it whole.
  const size_t reset = ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  if (ZSTD_isError(reset)) return fail(zstd_error(reset));
  // The extra byte tells a full buffer from an oversized frame. Adding it to SIZE_MAX would wrap
  // to 0.
  const size_t hard_limit = max_size == SIZE_MAX ? max_size : max_size + 1;
  out.clear();
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t produced = 0;
  for (;;) {
    // Grows only when full. With a limit of 299999 and a 128 KiB first step, the sizes are 131072,
    // 262144 and 300000.
    if (produced == out.size()) {
      if (out.size() >= hard_limit) break;
      const size_t grown = std::max(out.size() * 2, ZSTD_DStreamOutSize());
      out.resize(std::min(grown, hard_limit));
    }
    // Rebuilt on each pass because the resize may have moved the storage; writing resumes at
    // produced.
    ZSTD_outBuffer dst{out.data(), out.size(), produced};
    const size_t left = ZSTD_decompressStream(dctx, &dst, &in);
    if (ZSTD_isError(left)) return fail(zstd_error(left));
    produced = dst.pos;
    if (left == 0) break;  // the frame is complete
    // With room left in the output, the decoder is waiting for input that does not exist. A full
    // output instead means it may still hold bytes to flush, so the loop goes on.
    if (in.pos == in.size && dst.pos < dst.size) {
      return fail_message("zstd frame is truncated");
    }
  }
  if (produced > max_size) {
    return fail_message("zstd frame content exceeds the limit of " + std::to_string(max_size) +
                        " bytes");
  }
  out.resize(produced);
  return {};
}

}  // namespace tidewell::storage
