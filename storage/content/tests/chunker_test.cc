#include "tidewell/content/chunker.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gear.h"
#include "test_bytes.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::storage {
namespace {

using storage::testing::random_bytes;
using storage::testing::splitmix64;
using storage::testing::text_bytes;

namespace fs = std::filesystem;

// A pipe's two ends: read, then write.
bool make_pipe(int (&fds)[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 1 << 16, _O_BINARY) == 0;
#else
  return ::pipe(fds) == 0;
#endif
}

std::vector<size_t> chunk_lengths(std::span<const uint8_t> data) {
  std::vector<size_t> lengths;
  while (!data.empty()) {
    const size_t length = find_chunk_boundary(data);
    if (length == 0) break;  // would loop forever; the assertions below report it
    lengths.push_back(length);
    data = data.subspan(length);
  }
  return lengths;
}

// The textbook loop, one byte per step, with the same tables: the optimized
// finder must cut exactly where this does.
size_t plain_boundary(std::span<const uint8_t> data) {
  size_t n = data.size();
  if (n <= kMinChunkSize) return n;
  n = std::min(n, kMaxChunkSize);
  const size_t normal = std::min(n, kAvgChunkSize);
  uint64_t fp = 0;
  size_t i = kMinChunkSize;
  for (; i < normal; ++i) {
    fp = (fp << 1) + gear::kGear[data[i]];
    if ((fp & gear::kMaskS) == 0) return i + 1;
  }
  for (; i < n; ++i) {
    fp = (fp << 1) + gear::kGear[data[i]];
    if ((fp & gear::kMaskL) == 0) return i + 1;
  }
  return n;
}

fs::path write_file(const fs::path& path, std::span<const uint8_t> data) {
  auto fd = platform::create_exclusive(path);
  EXPECT_TRUE(fd.has_value()) << fd.error().chain();
  EXPECT_TRUE(platform::write_all(fd->get(), data).has_value());
  return path;
}

struct FileChunks {
  std::vector<size_t> lengths;
  std::vector<uint8_t> joined;
  // What the whole-stream hasher makes of the file, the single chunk's own hash
  // standing in when the chunker reports the file as one chunk.
  std::string whole_hash;
  bool one_chunk = false;
};

FileChunks chunk_fd(FileChunker& chunker, int fd,
                    std::optional<uint64_t> known_size = std::nullopt) {
  FileChunks out;
  Blake3Hasher whole;
  std::string first_chunk_hash;
  chunker.reset(fd, &whole, known_size);
  for (;;) {
    auto chunk = chunker.next();
    EXPECT_TRUE(chunk.has_value()) << chunk.error().chain();
    if (!chunk || chunk->empty()) break;
    if (out.lengths.empty()) first_chunk_hash = blake3_hex(*chunk);
    out.lengths.push_back(chunk->size());
    out.joined.insert(out.joined.end(), chunk->begin(), chunk->end());
  }
  out.one_chunk = chunker.stream_is_one_chunk();
  out.whole_hash = out.one_chunk ? first_chunk_hash : whole.finalize_hex();
  return out;
}

// Chunks a file the way a capture does, telling the chunker the file's size,
// or without it, as for any stream.
FileChunks chunk_file(FileChunker& chunker, const fs::path& path, bool size_known = true) {
  auto fd = platform::open_for_read(path);
  EXPECT_TRUE(fd.has_value());
  if (!fd) return {};
  return chunk_fd(chunker, fd->get(),
                  size_known ? std::optional<uint64_t>(fs::file_size(path)) : std::nullopt);
}

void expect_sizes_within_limits(const std::vector<size_t>& lengths) {
  for (size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(lengths[i], kMaxChunkSize);
    if (i + 1 < lengths.size()) {
      EXPECT_GE(lengths[i], kMinChunkSize);
    } else {
      EXPECT_GE(lengths[i], 1u);
    }
  }
}

// Pins the cut points of 4 MiB of SplitMix64 output (seed 0x5eed). If this
// changes, every stored file loses its sharing with versions captured before.
TEST(ChunkerTest, GoldenBoundaries) {
  const auto data = random_bytes(4u << 20, 0x5eed);
  const std::vector<size_t> kExpected = {
      82795,  83843, 32496,  28467,  32472,  91821, 67650,  77562, 69250,  35327,  50963, 184453,
      87188,  83198, 76151,  54988,  67244,  20351, 73501,  86254, 76561,  175022, 43222, 55625,
      107719, 18071, 129725, 98620,  116566, 81872, 91389,  41913, 111371, 71314,  79752, 108321,
      115812, 94838, 68822,  123294, 20234,  34245, 112043, 99121, 37180,  77113,  80886, 71402,
      42099,  89882, 95693,  51206,  75521,  37779, 73539,  558};
  EXPECT_EQ(chunk_lengths(data), kExpected);
}

TEST(ChunkerTest, MatchesTheOneBytePerStepDefinition) {
  uint64_t state = 99;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const size_t length = kMinChunkSize - 3 + splitmix64(state) % (kMaxChunkSize + 10);
    const auto data = round % 3 == 2 ? text_bytes(length, round) : random_bytes(length, round);
    EXPECT_EQ(find_chunk_boundary(data), plain_boundary(data)) << "length " << length;
  }
  // Every cut of a long stream, so cuts land at odd and even offsets in both regions.
  auto data = random_bytes(8u << 20, 1234);
  std::span<const uint8_t> rest(data);
  while (!rest.empty()) {
    const size_t expected = plain_boundary(rest);
    ASSERT_EQ(find_chunk_boundary(rest), expected);
    rest = rest.subspan(expected);
  }
}

TEST(ChunkerTest, ShortInputsAreOneChunk) {
  const auto data = random_bytes(kMinChunkSize + 1, 5);
  const std::span<const uint8_t> all(data);
  for (size_t length : {size_t{0}, size_t{1}, size_t{100}, kMinChunkSize - 1, kMinChunkSize}) {
    EXPECT_EQ(find_chunk_boundary(all.first(length)), length);
  }
}

TEST(ChunkerTest, ChunksStayWithinLimitsAndCoverTheInput) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const auto data = seed % 2 == 0 ? text_bytes((3u << 20) + seed * 977, seed)
                                    : random_bytes((3u << 20) + seed * 977, seed);
    const auto lengths = chunk_lengths(data);
    expect_sizes_within_limits(lengths);
    size_t total = 0;
    for (size_t length : lengths) total += length;
    EXPECT_EQ(total, data.size());
    // Normalization keeps the mean near the target, not at either limit.
    const size_t mean = data.size() / lengths.size();
    EXPECT_GT(mean, kAvgChunkSize / 2);
    EXPECT_LT(mean, 2 * kAvgChunkSize);
  }
}

TEST(ChunkerTest, InputWithoutCutPointsIsCutAtTheMaximum) {
  const std::vector<uint8_t> zeros(3 * kMaxChunkSize + 5, 0);
  EXPECT_EQ(chunk_lengths(zeros),
            (std::vector<size_t>{kMaxChunkSize, kMaxChunkSize, kMaxChunkSize, 5}));
}

// An insertion near the start disturbs the chunk it lands in (and at most the
// next); after that the cut points are the old ones, moved by the insertion.
TEST(ChunkerTest, BoundariesResynchroniseAfterAnInsertion) {
  const auto original = random_bytes(8u << 20, 77);
  const auto before = chunk_lengths(original);
  for (size_t insert_at : {size_t{0}, size_t{1000}, size_t{20000}, size_t{70001}}) {
    for (size_t inserted : {size_t{1}, size_t{100}, size_t{5000}}) {
      SCOPED_TRACE(::testing::Message() << "at " << insert_at << " inserted " << inserted);
      auto edited = original;
      const auto extra = random_bytes(inserted, insert_at + inserted);
      edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(insert_at), extra.begin(),
                    extra.end());
      const auto after = chunk_lengths(edited);
      // Compare cut points as offsets into the original bytes.
      std::vector<size_t> old_cuts;
      std::vector<size_t> new_cuts;
      size_t at = 0;
      for (size_t length : before) old_cuts.push_back(at += length);
      at = 0;
      for (size_t length : after) new_cuts.push_back((at += length) - inserted);
      size_t differing = 0;
      while (differing < new_cuts.size() &&
             std::find(old_cuts.begin(), old_cuts.end(), new_cuts[differing]) == old_cuts.end()) {
        ++differing;
      }
      EXPECT_LE(differing, 1u);
      ASSERT_LT(differing, new_cuts.size());
      // From the first shared cut on, the two chunk lists are identical.
      const auto shared = std::find(old_cuts.begin(), old_cuts.end(), new_cuts[differing]);
      EXPECT_LE(shared - old_cuts.begin(), 2);
      EXPECT_TRUE(std::equal(shared, old_cuts.end(),
                             new_cuts.begin() + static_cast<std::ptrdiff_t>(differing),
                             new_cuts.end()));
    }
  }
}

TEST(FileChunkerTest, CutsFilesExactlyLikeTheInMemoryFinder) {
  const platform::testing::TempFolder dir("tidewell-chunker");
  ASSERT_FALSE(dir.path().empty());
  FileChunker chunker;  // one chunker for every file, as a capture loop uses it
  const size_t kSizes[] = {0,
                           1,
                           kMinChunkSize - 1,
                           kMinChunkSize,
                           kMinChunkSize + 1,
                           kAvgChunkSize,
                           kMaxChunkSize - 1,
                           kMaxChunkSize,
                           kMaxChunkSize + 1,
                           2 * kMaxChunkSize,
                           (4u << 20) + 123};
  int n = 0;
  for (size_t size : kSizes) {
    for (bool text : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << (text ? " text" : " random"));
      const auto data = text ? text_bytes(size, size + 1) : random_bytes(size, size + 1);
      const auto path = write_file(dir.path() / (std::to_string(n++) + ".bin"), data);
      for (const bool size_known : {true, false}) {
        SCOPED_TRACE(size_known ? "size known" : "as a stream");
        const auto chunks = chunk_file(chunker, path, size_known);
        EXPECT_EQ(chunks.lengths, chunk_lengths(data));
        EXPECT_TRUE(chunks.joined == data);
        expect_sizes_within_limits(chunks.lengths);
        EXPECT_EQ(chunks.whole_hash, blake3_hex(data));
        // Only a file that ended inside the first buffer is known to be one chunk.
        EXPECT_EQ(chunks.one_chunk, chunks.lengths.size() == 1 && size < kMaxChunkSize);
      }
    }
  }
}

// A run of zeros holds no cut point, so it is cut at the maximum size, starting
// from wherever the random start's last cut fell: such a chunk ends beyond what
// the whole-stream hasher was fed ahead of it, and must still reach the hasher.
TEST(FileChunkerTest, MaximumSizeChunksAreHashedIntoTheWholeStream) {
  const platform::testing::TempFolder dir("tidewell-chunker");
  auto data = random_bytes(300001, 77);
  data.resize(data.size() + (3u << 20), 0);
  const auto tail = random_bytes(5000, 78);
  data.insert(data.end(), tail.begin(), tail.end());
  const auto path = write_file(dir.path() / "f", data);
  FileChunker chunker;
  const auto chunks = chunk_file(chunker, path);
  EXPECT_EQ(chunks.lengths, chunk_lengths(data));
  EXPECT_GE(std::count(chunks.lengths.begin(), chunks.lengths.end(), kMaxChunkSize), 2);
  EXPECT_EQ(chunks.whole_hash, blake3_hex(data));
}

TEST(FileChunkerTest, EndOfFileStaysEndOfFile) {
  const platform::testing::TempFolder dir("tidewell-chunker");
  const auto data = random_bytes(100000, 8);
  const auto path = write_file(dir.path() / "f", data);
  auto fd = platform::open_for_read(path);
  ASSERT_TRUE(fd.has_value());
  FileChunker chunker;
  chunker.reset(fd->get());
  size_t total = 0;
  for (;;) {
    auto chunk = chunker.next();
    ASSERT_TRUE(chunk.has_value());
    if (chunk->empty()) break;
    total += chunk->size();
  }
  EXPECT_EQ(total, data.size());
  auto again = chunker.next();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

// A pipe hands data over in short reads; the buffer is still topped up to a
// full window before each cut, so the boundaries do not depend on read sizes.
// Told the size, the chunker still reads on after a short read until it has
// that many bytes: only then may a short read mean the end.
TEST(FileChunkerTest, ShortReadsDoNotMoveBoundaries) {
  const auto data = random_bytes((2u << 20) + 999, 4242);
  for (const bool size_known : {false, true}) {
    SCOPED_TRACE(size_known ? "size known" : "as a stream");
    int fds[2];
    ASSERT_TRUE(make_pipe(fds));
    platform::UniqueFd read_end(fds[0]);
    platform::UniqueFd write_end(fds[1]);
    std::thread writer([&data, fd = std::move(write_end)]() mutable {
      std::span<const uint8_t> rest(data);
      while (!rest.empty()) {
        const size_t piece = std::min<size_t>(rest.size(), 4093);
        if (!platform::write_all(fd.get(), rest.first(piece))) break;
        rest = rest.subspan(piece);
      }
    });
    FileChunker chunker;
    const auto chunks = chunk_fd(chunker, read_end.get(),
                                 size_known ? std::optional<uint64_t>(data.size()) : std::nullopt);
    // Whatever the chunker left unread, so that the writer can finish.
    std::vector<uint8_t> rest(1 << 16);
    while (platform::read_some(read_end.get(), rest).value_or(0) > 0) {
    }
    writer.join();
    EXPECT_EQ(chunks.lengths, chunk_lengths(data));
    EXPECT_TRUE(chunks.joined == data);
    EXPECT_EQ(chunks.whole_hash, blake3_hex(data));
  }
}

TEST(FileChunkerTest, ReadFailureIsTheBareIoError) {
  const platform::testing::TempFolder dir("tidewell-chunker");
#ifdef _WIN32
  // Windows opens no folder for reading; a file opened only for writing
  // refuses the read instead.
  auto opened = platform::create_exclusive(dir.path() / "write-only");
  ASSERT_TRUE(opened) << opened.error().chain();
  platform::UniqueFd fd = std::move(*opened);
  constexpr int kRefusal = EACCES;
#else
  platform::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  constexpr int kRefusal = EISDIR;
#endif
  ASSERT_TRUE(fd.valid());
  FileChunker chunker;
  chunker.reset(fd.get());
  const auto chunk = chunker.next();
  ASSERT_FALSE(chunk.has_value());
  EXPECT_TRUE(chunk.error().is_io(kRefusal)) << chunk.error().chain();
  EXPECT_EQ(chunk.error().messages().size(), 1u);
}

TEST(FileChunkerTest, MovedChunkerKeepsWorking) {
  const platform::testing::TempFolder dir("tidewell-chunker");
  const auto data = random_bytes(600000, 31);
  const auto path = write_file(dir.path() / "f", data);
  FileChunker first;
  FileChunker second(std::move(first));
  EXPECT_EQ(chunk_file(second, path).lengths, chunk_lengths(data));
}

}  // namespace
}  // namespace tidewell::storage
