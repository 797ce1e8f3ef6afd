/*
 * Checks BLAKE3 hashing against fixed digests, against itself and against the external b3sum
 * program. The tests of incremental updates, reset and moves take the one-shot blake3_hex as their
 * expected value, so they show consistency only; that the digests are right rests on the fixed
 * values and on b3sum. Each test builds its own data and hashers, so none depends on another
 * having run. The b3sum comparison is left out on Windows and skipped where the program is not
 * found.
 */
#include "tidewell/content/content_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_bytes.h"

namespace tidewell::storage {
namespace {

using storage::testing::random_bytes;

namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The input pattern of BLAKE3's published test vectors: 0, 1, ..., 250, 0, 1, ...
std::vector<uint8_t> vector_input(size_t length) {
  std::vector<uint8_t> out(length);
  // The period 251 shares no factor with 64 or 1024, so neighbouring blocks and chunks differ: the
  // second chunk starts with 1024 % 251 = 20, not 0. Swapped chunks would therefore change the
  // input.
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

TEST(Blake3Test, EmptyInputDigest) {
  constexpr std::string_view kEmpty =
      "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  EXPECT_EQ(blake3_hex({}), kEmpty);
  // A hasher that never saw update() must agree with the one-shot call on an empty span.
  EXPECT_EQ(Blake3Hasher().finalize_hex(), kEmpty);
}

TEST(Blake3Test, KnownVectors) {
  struct Case {
    size_t length;
    std::string_view hex;
  };
  // Lengths straddle the 64-byte block and 1024-byte chunk sizes and reach the
  // many-chunk paths that use the SIMD kernels.
  const Case kCases[] = {
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  // 1024 bytes fill one chunk exactly and 1025 spill a single byte into a second; 31744 and 102400
  // are 31 and 100 whole chunks.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(blake3_hex(vector_input(c.length)), c.hex);
  }
  EXPECT_EQ(blake3_hex(bytes_of("abc")),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3Test, HexIntoBufferMatchesStringForm) {
  const auto data = random_bytes(70000, 3);
  char out[kHashHexLength + 1];
  out[kHashHexLength] = '#';  // must stay untouched: no terminator is written
  blake3_hex(data, out);
  EXPECT_EQ(out[kHashHexLength], '#');
  // The length is passed explicitly because out holds no terminator to stop at.
  EXPECT_EQ(std::string_view(out, kHashHexLength), blake3_hex(data));
  const std::string hex = blake3_hex(data);
  EXPECT_EQ(hex.size(), kHashHexLength);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Blake3Test, IncrementalUpdatesEqualOneShot) {
  const auto data = random_bytes(300001, 7);
  const std::string expected = blake3_hex(data);
  const std::span<const uint8_t> all(data);
  // 63 and 4097 keep shifting the piece edges against blocks and chunks, while 1024 and 65536 stay
  // aligned with them.
  for (size_t piece : {size_t{1}, size_t{63}, size_t{1024}, size_t{4097}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    Blake3Hasher hasher;
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece is usually short: with 65536, four full pieces cover 262144 bytes and 37857
      // remain. subspan must not be asked for more than is left.
      hasher.update(all.subspan(at, std::min(piece, data.size() - at)));
    }
    EXPECT_EQ(hasher.finalize_hex(), expected);
  }
}

TEST(Blake3Test, FinalizeDoesNotResetAndResetStartsOver) {
  const auto data = random_bytes(5000, 11);
  const std::span<const uint8_t> all(data);
  Blake3Hasher hasher;
  hasher.update(all.first(2000));
  const auto early = hasher.finalize();
  EXPECT_EQ(hasher.finalize(), early);
  EXPECT_EQ(hasher.finalize_hex(), blake3_hex(all.first(2000)));
  // The hasher continues from 2000 bytes, in the middle of the second chunk, so the finalize calls
  // above must have left its partial state intact.
  hasher.update(all.subspan(2000));
  EXPECT_EQ(hasher.finalize_hex(), blake3_hex(data));

  hasher.reset();
  EXPECT_EQ(hasher.finalize_hex(), blake3_hex({}));
  hasher.update(data);
  EXPECT_EQ(hasher.finalize_hex(), blake3_hex(data));
}

TEST(Blake3Test, MovedHasherKeepsItsState) {
  const auto data = random_bytes(3000, 13);
  const std::span<const uint8_t> all(data);
  Blake3Hasher first;
  first.update(all.first(1000));
  // After 1000 bytes the chunk is unfinished, so the move has to carry buffered input as well as
  // settled state.
  Blake3Hasher second(std::move(first));
  second.update(all.subspan(1000));
  EXPECT_EQ(second.finalize_hex(), blake3_hex(data));
  Blake3Hasher third;
  third = std::move(second);
  EXPECT_EQ(third.finalize_hex(), blake3_hex(data));
}

#ifndef _WIN32
// The b3sum oracle runs through a POSIX shell.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    // Without a further colon, substr(0, npos) yields the whole remainder as the last entry. For
    // "/usr/bin:/bin" the colon is at 8, so 9 characters are dropped before the next round.
    const size_t colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    std::error_code ec;
    // The error_code overload makes an unreadable folder count as not found instead of throwing.
    if (!dir.empty() && fs::is_regular_file(dir / program, ec)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

struct PipeCloser {
  // A stream from popen must be closed with pclose, which also waits for the child process;
  // unique_ptr does not call this for null.
  void operator()(FILE* f) const { pclose(f); }
};

// b3sum (the Rust implementation) is an independent oracle for larger inputs.
TEST(Blake3Test, AgreesWithB3sumOnAFile) {
  if (!on_path("b3sum")) GTEST_SKIP() << "b3sum is not on PATH";
  const fs::path file = fs::path(::testing::TempDir()) / "tidewell_blake3_oracle.bin";
  const auto data = random_bytes((3u << 20) + 17, 17);
  {
    // The enclosing block closes the stream, and so flushes it, before b3sum opens the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good());
  }
  const std::string command = "b3sum --no-names '" + file.string() + "'";
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  ASSERT_NE(pipe, nullptr);
  // Room for the digest, the newline and the terminator that fgets adds.
  char line[kHashHexLength + 2] = {};
  // popen can succeed even when the command itself fails; a run that prints nothing is caught
  // here.
  ASSERT_NE(std::fgets(line, sizeof line, pipe.get()), nullptr);
  // Waits for b3sum to exit before its input file is removed.
  pipe.reset();
  fs::remove(file);
  EXPECT_EQ(std::string_view(line, kHashHexLength), blake3_hex(data));
}
#endif

}  // namespace
}  // namespace tidewell::storage
