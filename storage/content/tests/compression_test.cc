/*
 * Exercises the zstd wrappers against each other and against the zstd library called directly.
 * Round trips cover ordinary use, and a byte comparison pins the exact frame format. The remaining
 * tests feed the decompressor frames that are truncated, extended, damaged, over the limit or
 * without a declared size. Several reuse one compressor or decompressor across calls, so state
 * left by an earlier call, a refused one included, would show up as a failure.
 */
#include "tidewell/content/compression.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <memory>
#include <string>
#include <vector>

#include "test_bytes.h"

namespace tidewell::storage {
namespace {

using storage::testing::random_bytes;
using storage::testing::text_bytes;

// Uses a fresh compressor for each call, so no frame depends on an earlier one. EXPECT does not
// stop the test, so after a failure the caller still receives whatever the vector holds.
std::vector<uint8_t> compress(std::span<const uint8_t> input) {
  ZstdCompressor compressor;
  std::vector<uint8_t> frame;
  EXPECT_TRUE(compressor.compress(input, frame).has_value());
  return frame;
}

TEST(ZstdTest, RoundTripsRandomTextAndEmptyInput) {
  ZstdCompressor compressor;
  ZstdDecompressor decompressor;
  const std::vector<std::vector<uint8_t>> inputs = {
      {}, {42}, random_bytes(262144, 1), text_bytes(262144, 2), text_bytes(100003, 3)};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    std::vector<uint8_t> frame;
    ASSERT_TRUE(compressor.compress(input, frame).has_value());
    std::vector<uint8_t> back = {1, 2, 3};  // replaced, not appended to
    // The limit equals the content size, so each round trip also checks that the limit is
    // inclusive, down to 0 bytes for the empty input.
    ASSERT_TRUE(decompressor.decompress(frame, input.size(), back).has_value());
    EXPECT_EQ(back, input);
  }
}

TEST(ZstdTest, WritesOneStandardLevelThreeFrameWithItsContentSize) {
  const auto input = text_bytes(200000, 5);
  const auto frame = compress(input);
  EXPECT_LT(frame.size(), input.size() / 2);
  EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), input.size());
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());

  // Byte for byte what the library's simple one-shot API gives at level 3 with
  // its defaults: no checksum, no dictionary, nothing of our own around it.
  std::vector<uint8_t> reference(ZSTD_compressBound(input.size()));
  // The level is a literal 3 rather than the library's constant, so changing that constant makes
  // this comparison fail.
  const size_t written =
      ZSTD_compress(reference.data(), reference.size(), input.data(), input.size(), 3);
  ASSERT_FALSE(ZSTD_isError(written));
  reference.resize(written);
  EXPECT_EQ(frame, reference);

  std::vector<uint8_t> plain(input.size());
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), frame.data(), frame.size()), input.size());
  EXPECT_EQ(plain, input);
}

TEST(ZstdTest, CompressionIsDeterministicAcrossCallsAndReusesTheBuffer) {
  ZstdCompressor compressor;
  const auto big = random_bytes(262144, 9);
  const auto small = text_bytes(70000, 10);
  std::vector<uint8_t> out;
  ASSERT_TRUE(compressor.compress(small, out).has_value());
  const auto first_small = out;
  ASSERT_TRUE(compressor.compress(big, out).has_value());
  // Taken after the big input, when the capacity already covers 262144 bytes and more. The small
  // input needs less, so compressing it must not move the storage.
  const uint8_t* storage = out.data();
  ASSERT_TRUE(compressor.compress(small, out).has_value());
  EXPECT_EQ(out, first_small);
  EXPECT_EQ(out.data(), storage);
}

TEST(ZstdTest, DecompressEnforcesTheSizeLimit) {
  const auto input = text_bytes(65536, 12);
  const auto frame = compress(input);
  ZstdDecompressor decompressor;
  std::vector<uint8_t> out;
  EXPECT_TRUE(decompressor.decompress(frame, input.size(), out).has_value());
  // One byte below the declared 65536, which is refused from the header alone, before anything is
  // decoded.
  const auto refused = decompressor.decompress(frame, input.size() - 1, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().outermost(),
            "zstd frame content of 65536 bytes exceeds the limit of 65535");
  // The context is still usable after a refusal.
  EXPECT_TRUE(decompressor.decompress(frame, input.size(), out).has_value());
  EXPECT_EQ(out, input);
}

TEST(ZstdTest, DecompressRejectsTruncatedFrames) {
  const auto input = random_bytes(100000, 14);
  const auto frame = compress(input);
  ZstdDecompressor decompressor;
  std::vector<uint8_t> out;
  // Lengths 0 and 3 are too short to hold the magic number. From 6 up the magic is intact, so the
  // error comes from zstd as it looks for the end of the frame. Dropping just the last byte must
  // be noticed too.
  for (size_t keep : {size_t{0}, size_t{3}, size_t{6}, frame.size() / 2, frame.size() - 1}) {
    SCOPED_TRACE(keep);
    const auto result = decompressor.decompress(std::span(frame).first(keep), input.size(), out);
    ASSERT_FALSE(result.has_value());
    // Four bytes is the length of the magic number, which decides which of the two errors appears.
    if (keep >= 4) {
      EXPECT_EQ(result.error().kind(), ErrorKind::kZstd) << result.error().chain();
    } else {
      EXPECT_EQ(result.error().outermost(), "not a zstd frame");
    }
  }
}

TEST(ZstdTest, DecompressRejectsAnythingButExactlyOneFrame) {
  const auto input = text_bytes(5000, 15);
  const auto frame = compress(input);
  ZstdDecompressor decompressor;
  std::vector<uint8_t> out;

  auto trailing = frame;
  trailing.push_back(0);
  auto result = decompressor.decompress(trailing, 1 << 20, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().outermost(), "zstd frame followed by 1 extra bytes");

  auto two_frames = frame;
  // Each half is valid by itself, but the first frame ends at half the input, so the second counts
  // as extra bytes.
  two_frames.insert(two_frames.end(), frame.begin(), frame.end());
  EXPECT_FALSE(decompressor.decompress(two_frames, 1 << 20, out).has_value());

  // A skippable frame with four bytes of payload: valid zstd, but no content.
  const std::vector<uint8_t> skippable = {0x50, 0x2a, 0x4d, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
  result = decompressor.decompress(skippable, 1 << 20, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().outermost(), "not a zstd frame");

  const auto garbage = random_bytes(1000, 16);
  EXPECT_FALSE(decompressor.decompress(garbage, 1 << 20, out).has_value());

  auto corrupted = frame;
  // XOR with a nonzero value is certain to change both bytes.
  corrupted[corrupted.size() / 2] ^= 0xff;
  corrupted[corrupted.size() / 2 + 1] ^= 0x5a;
  const auto damaged = decompressor.decompress(corrupted, 1 << 20, out);
  // These frames carry no checksum, so zstd may decode damaged data without an error. The test
  // therefore accepts either a failure or output that differs from the input.
  EXPECT_TRUE(!damaged.has_value() || out != input);
}

// Frames written in streaming mode (the zstd tool reading a pipe, for one)
// carry no content size; they decompress too, within the same limit.
TEST(ZstdTest, DecompressesFramesWithoutADeclaredSize) {
  const auto input = text_bytes(300000, 17);
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3)));
  // Needed because the single call with ZSTD_e_end below hands over the whole input, so zstd would
  // otherwise know the size and write it in the header.
  ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 0)));
  std::vector<uint8_t> frame(ZSTD_compressBound(input.size()));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer dst{frame.data(), frame.size(), 0};
  // A return of 0 means the frame is complete and flushed. The buffer has the compress bound, so
  // one call is enough.
  ASSERT_EQ(ZSTD_compressStream2(cctx.get(), &dst, &in, ZSTD_e_end), 0u);
  frame.resize(dst.pos);
  // Confirms the setup: with a declared size, decompress would take its single-call path and the
  // stepwise loop would go untested.
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

  ZstdDecompressor decompressor;
  std::vector<uint8_t> out;
  ASSERT_TRUE(decompressor.decompress(frame, input.size(), out).has_value());
  EXPECT_EQ(out, input);
  // The buffer may grow to 300000 bytes here, one past the limit. All the content fits, and the
  // final size check refuses it. The message names only the limit, since the full size is not
  // known in advance.
  const auto refused = decompressor.decompress(frame, input.size() - 1, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().outermost(), "zstd frame content exceeds the limit of 299999 bytes");
  // Decoding again with the same object checks that the refused stream left nothing behind in the
  // context.
  ASSERT_TRUE(decompressor.decompress(frame, input.size(), out).has_value());
  EXPECT_EQ(out, input);
}

}  // namespace
}  // namespace tidewell::storage
