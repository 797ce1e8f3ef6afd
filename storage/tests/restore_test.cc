#include "tidewell/storage/restore.h"

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <future>
#include <map>
#include <set>

#include "store_checks.h"
#include "store_fixture.h"
#include "tidewell/content/chunker.h"
#include "tidewell/content/compression.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/pins.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/renames.h"
#include "verified_chunks.h"

namespace tidewell::storage::testing {
namespace {

// Keeps every write as it came, so tests can see chunk boundaries.
class RecordingWriter final : public ByteWriter {
 public:
  Status write_all(std::span<const uint8_t> bytes) override {
    if (fail_at && writes.size() + 1 == *fail_at) return fail(Error::io(ENOSPC));
    writes.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  void expect_size(uint64_t most_bytes) override { expected_size = most_bytes; }
  std::vector<uint8_t> joined() const {
    std::vector<uint8_t> out;
    for (const auto& w : writes) out.insert(out.end(), w.begin(), w.end());
    return out;
  }
  std::optional<size_t> fail_at;  // 1-based call that fails with ENOSPC
  std::optional<uint64_t> expected_size;
  std::vector<std::vector<uint8_t>> writes;
};

// Takes its first write, then holds the restore inside its second until
// released: the restore is mid-stream for as long as the test wants.
class HoldingWriter final : public ByteWriter {
 public:
  Status write_all(std::span<const uint8_t> bytes) override {
    std::unique_lock lock(mutex_);
    if (++writes_ == 2) {
      held_.set_value();
      released_.wait(lock, [&] { return released; });
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::future<void> held() { return held_.get_future(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
  }
  std::vector<uint8_t> out;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::promise<void> held_;
  int writes_ = 0;
  bool released = false;
};

std::vector<uint8_t> zstd_frame(const std::vector<uint8_t>& content) {
  ZstdCompressor compressor;
  std::vector<uint8_t> frame;
  EXPECT_TRUE(compressor.compress(content, frame));
  return frame;
}

class RestoreTest : public StoreTest {
 protected:
  VersionRecord capture(const fs::path& path) { return capture_new_version(*store_, path); }

  Error restore_error(const Uuid& id) {
    RecordingWriter writer;
    auto result = restore_version_to_writer(*store_, id, writer);
    EXPECT_FALSE(result);
    return result ? Error::message("") : result.error();
  }

  void sql(const std::string& text) {
    auto db = inspect();
    auto st = db.exec(text);
    ASSERT_TRUE(st) << st.error().chain();
  }
};

TEST_F(RestoreTest, EveryVersionOfAnEditedFolderRestoresByteForByte) {
  // A folder captured, edited in several ways and captured again, four times.
  std::map<std::string, std::vector<uint8_t>> content = {
      {"docs/letter.txt", std::vector<uint8_t>(5000, 'x')},
      {"data/blob.bin", random_bytes(700000, 11)},
      {"empty.txt", {}},
      {"small.bin", random_bytes(100, 12)},
  };
  std::vector<std::pair<VersionRecord, std::vector<uint8_t>>> expected;
  for (int round = 0; round < 4; ++round) {
    for (const auto& [name, bytes] : content) {
      const fs::path path = write_file(name, bytes);
      auto result = capture_version(*store_, path);
      ASSERT_TRUE(result) << result.error().chain();
      if (*result) expected.emplace_back(**result, bytes);
    }
    auto& blob = content["data/blob.bin"];
    blob.insert(blob.begin() + 1000 * round, {'e', 'd', 'i', 't'});  // shifts later chunks
    blob[blob.size() - 10] ^= 0xff;
    content["docs/letter.txt"].push_back(static_cast<uint8_t>('a' + round));
    content["small.bin"].resize(round == 0 ? 0 : 101 + round);
  }
  ASSERT_EQ(expected.size(), 13u);  // every round changes all but the empty file

  for (const auto& [version, bytes] : expected) {
    SCOPED_TRACE(version.path.string() + " " + version.id.to_string());
    RecordingWriter writer;
    ASSERT_TRUE(restore_version_to_writer(*store_, version.id, writer));
    EXPECT_EQ(writer.joined(), bytes);
    EXPECT_EQ(writer.expected_size, bytes.size());
    ASSERT_EQ(writer.writes.size(), version.chunks.size());  // one write per chunk
    for (size_t i = 0; i < version.chunks.size(); ++i) {
      EXPECT_EQ(writer.writes[i].size(), version.chunks[i].original_len);
    }
    auto preview = preview_version_bytes(*store_, version.id);
    ASSERT_TRUE(preview) << preview.error().chain();
    EXPECT_EQ(*preview, bytes);
  }
}

TEST_F(RestoreTest, AnEmptyVersionRestoresAsNothing) {
  const auto version = capture(write_file("empty", std::string()));
  ASSERT_TRUE(version.chunks.empty());
  RecordingWriter writer;
  ASSERT_TRUE(restore_version_to_writer(*store_, version.id, writer));
  EXPECT_TRUE(writer.writes.empty());
  EXPECT_EQ(preview_version_bytes(*store_, version.id)->size(), 0u);
}

TEST_F(RestoreTest, UnknownIdsAndDeletionMarkersAreRefused) {
  const fs::path file = write_file("f.txt", "content");
  capture(file);
  ASSERT_TRUE(record_deletion_marker(*store_, file));
  const Uuid marker = Uuid::parse(text("SELECT id FROM versions WHERE is_deleted = 1")).value();

  const Error marker_error = restore_error(marker);
  EXPECT_EQ(marker_error.chain(),
            "cannot restore a deletion marker directly: version " + marker.to_string());
  EXPECT_EQ(preview_version_bytes(*store_, marker).error().outermost(),
            "cannot restore a deletion marker directly");

  const Uuid unknown = Uuid::random_v4();
  const Error unknown_error = restore_error(unknown);
  EXPECT_EQ(unknown_error.chain(), "version " + unknown.to_string() +
                                       " not found: query returned no rows (database " +
                                       database_file() + ")");
}

TEST_F(RestoreTest, AVersionWithoutItsChunkRowsIsMissingItsPayload) {
  const auto version = capture(write_file("f.bin", random_bytes(90000, 13)));
  sql("DELETE FROM version_chunks");
  // Not even read: the check comes before any object is opened.
  for (const auto& name : object_files()) fs::remove(root_ / kObjectsDirName / name);
  const Error error = restore_error(version.id);
  EXPECT_EQ(error.chain(), "version payload is missing: version " + version.id.to_string());
}

TEST_F(RestoreTest, WholeFileChecksCatchRowsThatDisagreeWithTheirChunks) {
  const auto version = capture(write_file("f.bin", random_bytes(300000, 14)));
  ASSERT_GE(version.chunks.size(), 3u);
  const std::string id = version.id.to_string();
  struct Case {
    const char* name;
    std::string damage;
    std::string undo;
    std::string chain;
  } cases[] = {
      {"size", "UPDATE versions SET file_size = file_size + 1",
       "UPDATE versions SET file_size = file_size - 1",
       "restored file length mismatch: version " + id + " restores as " +
           std::to_string(version.file_size) + " bytes where " +
           std::to_string(version.file_size + 1) + " are recorded"},
      {"missing middle chunk row", "DELETE FROM version_chunks WHERE ordinal = 1",
       "INSERT INTO version_chunks VALUES ('" + id + "', 1, '" + version.chunks[1].hash + "', " +
           std::to_string(version.chunks[1].original_len) + ")",
       "restored file length mismatch: version " + id + " restores as " +
           std::to_string(version.file_size - version.chunks[1].original_len) + " bytes where " +
           std::to_string(version.file_size) + " are recorded"},
      {"file hash", "UPDATE versions SET file_hash = '" + std::string(64, '0') + "'",
       "UPDATE versions SET file_hash = '" + version.file_hash + "'",
       "restored file hash mismatch: version " + id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql(c.damage);
    const Error error = restore_error(version.id);
    EXPECT_EQ(error.chain(), c.chain);
    sql(c.undo);
    EXPECT_TRUE(preview_version_bytes(*store_, version.id));
  }
}

TEST_F(RestoreTest, ARecordedSizeBeyondWhatTheChunksHoldReservesNoMoreThanThem) {
  const auto version = capture(write_file("f.bin", random_bytes(100000, 23)));
  sql("UPDATE versions SET file_size = 4611686018427387904");  // 2^62 bytes
  RecordingWriter writer;
  auto result = restore_version_to_writer(*store_, version.id, writer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "restored file length mismatch");
  EXPECT_EQ(writer.expected_size, version.chunks.size() * kMaxChunkSize);
  // The in-memory preview reserves by the same bound instead of failing to.
  EXPECT_EQ(preview_version_bytes(*store_, version.id).error().outermost(),
            "restored file length mismatch");
}

// Hashes compare as text, letter case included. Object names are exact-case on
// Linux, so the object is also put where the upper-case name points: without it
// the read would fail first.
TEST_F(RestoreTest, AChunkHashInUpperCaseIsNotTheContentsHash) {
  const auto version = capture(write_file("f.bin", random_bytes(100000, 20)));
  const ChunkRef& chunk = version.chunks.at(0);
  std::string upper = chunk.hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  sql("UPDATE version_chunks SET chunk_hash = '" + upper + "' WHERE ordinal = 0");
  const fs::path upper_object = object_path(*store_, upper);
  // Where letter case folds (Windows), the object's own file answers to the
  // upper-case name already.
  if (!fs::exists(upper_object)) {
    fs::create_directories(upper_object.parent_path());
    fs::copy_file(object_path(*store_, chunk.hash), upper_object);
  }
  const Error error = restore_error(version.id);
  EXPECT_EQ(error.chain(), "chunk hash mismatch: object " + upper_object.string() + " of version " +
                               version.id.to_string() + " holds content of hash " + chunk.hash);
}

TEST_F(RestoreTest, AWriterFailureIsReturnedUnchangedAfterTheChunksBeforeIt) {
  const auto bytes = random_bytes(300000, 15);
  const auto version = capture(write_file("f.bin", bytes));
  ASSERT_GE(version.chunks.size(), 3u);
  RecordingWriter writer;
  writer.fail_at = 3;
  auto result = restore_version_to_writer(*store_, version.id, writer);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_io(ENOSPC));
  EXPECT_EQ(result.error().messages().size(), 1u);
  EXPECT_EQ(writer.writes.size(), 2u);
}

// One chunk object shared by some versions but not all is damaged in each way a
// disk or a hand can damage it: exactly the versions that use it fail, each with
// the message of the first check that fails, and the others restore.
TEST_F(RestoreTest, ADamagedObjectFailsExactlyTheVersionsThatUseIt) {
  auto data = random_bytes(600000, 16);
  const fs::path file = write_file("a.bin", data);
  std::vector<VersionRecord> versions = {capture(file)};
  data[data.size() - 5] ^= 1;  // shares every chunk but the last
  write_file("a.bin", data);
  versions.push_back(capture(file));
  data[5] ^= 1;  // changes the first chunk
  write_file("a.bin", data);
  versions.push_back(capture(file));
  versions.push_back(capture(write_file("other.bin", random_bytes(200000, 17))));

  const ChunkRef target = versions[0].chunks[0];
  std::set<std::string> users;
  for (const auto& v : versions) {
    for (const auto& c : v.chunks) {
      if (c.hash == target.hash) users.insert(v.id.to_string());
    }
  }
  ASSERT_EQ(users.size(), 2u);  // shared, but not by every version

  const fs::path object = object_path(*store_, target.hash);
  const std::vector<uint8_t> original = *platform::read_file(object);
  std::vector<uint8_t> flipped = original;
  flipped[flipped.size() - 100] ^= 0x20;  // inside the payload (random data is stored raw)
  const std::vector<uint8_t> truncated(original.begin(), original.begin() + original.size() / 2);
  const auto other_content = zstd_frame(random_bytes(target.original_len, 18));
  const auto shorter_content = zstd_frame(random_bytes(target.original_len - 1, 18));
  // No chunk is ever larger: a frame declaring more is refused before it is inflated.
  const auto oversized_content = zstd_frame(random_bytes(kMaxChunkSize + 1, 18));

  std::vector<uint8_t> flipped_content;
  ASSERT_TRUE(ZstdDecompressor().decompress(flipped, kMaxChunkSize, flipped_content));

#ifdef _WIN32
  // The system's own words for a missing file (ERROR_FILE_NOT_FOUND).
  const std::string missing = Error::io(std::error_code(2, std::system_category())).root_message();
#else
  const std::string missing = "No such file or directory (os error 2)";
#endif
  // Each text names the object and the version it was read for ("{version}").
  const std::string of_version = object.string() + " of version {version}";
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> object;  // absent: file deleted
    std::string chain;
    ErrorKind root;
  } cases[] = {
      {"deleted", std::nullopt, "read object " + object.string() + ": " + missing, ErrorKind::kIo},
      {"truncated", truncated, "decompress object " + of_version + ": Src size is incorrect",
       ErrorKind::kZstd},
      {"not zstd", std::vector<uint8_t>(100, 'z'),
       "decompress object " + of_version + ": not a zstd frame", ErrorKind::kMessage},
      {"flipped byte", flipped,
       "chunk hash mismatch: object " + of_version + " holds content of hash " +
           blake3_hex(flipped_content),
       ErrorKind::kMessage},
      {"other content of the same length", other_content,
       "chunk hash mismatch: object " + of_version + " holds content of hash " +
           blake3_hex(random_bytes(target.original_len, 18)),
       ErrorKind::kMessage},
      {"content of another length", shorter_content,
       "chunk length mismatch: object " + of_version + " holds " +
           std::to_string(target.original_len - 1) + " bytes, " +
           std::to_string(target.original_len) + " recorded",
       ErrorKind::kMessage},
      {"content beyond the largest chunk", oversized_content,
       "decompress object " + of_version +
           ": zstd frame content of 262145 bytes exceeds the limit of 262144",
       ErrorKind::kMessage},
  };
  const auto objects_before = object_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.object) {
      overwrite_file(object, *c.object);
    } else {
      fs::remove(object);
    }
    for (const auto& v : versions) {
      SCOPED_TRACE(v.path.string() + " " + v.id.to_string());
      auto bytes = preview_version_bytes(*store_, v.id);
      if (!users.contains(v.id.to_string())) {
        EXPECT_TRUE(bytes) << bytes.error().chain();
        continue;
      }
      ASSERT_FALSE(bytes);
      std::string expected = c.chain;
      if (const size_t at = expected.find("{version}"); at != std::string::npos) {
        expected.replace(at, 9, v.id.to_string());
      }
      EXPECT_EQ(bytes.error().chain(), expected);
      EXPECT_EQ(bytes.error().kind(), c.root) << bytes.error().chain();
    }
    overwrite_file(object, original);
  }
  // Restores only read: nothing was repaired, moved or removed meanwhile.
  EXPECT_EQ(object_files(), objects_before);
  EXPECT_EQ(expect_every_version_restores(*store_), versions.size());
}

TEST_F(RestoreTest, AMissingObjectStopsTheWriterAfterTheChunksBeforeIt) {
  const auto bytes = random_bytes(400000, 19);
  const auto version = capture(write_file("f.bin", bytes));
  ASSERT_GE(version.chunks.size(), 3u);
  fs::remove(object_path(*store_, version.chunks[2].hash));
  RecordingWriter writer;
  auto result = restore_version_to_writer(*store_, version.id, writer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(),
            "read object " + object_path(*store_, version.chunks[2].hash).string());
  EXPECT_TRUE(result.error().is_io(ENOENT));
  ASSERT_EQ(writer.writes.size(), 2u);
  const uint64_t prefix = version.chunks[0].original_len + version.chunks[1].original_len;
  EXPECT_EQ(writer.joined(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + prefix));
}

// A restore held in the middle of its stream holds no store lock: a capture,
// a preview, a pin, the live paths and a pruning step all complete meanwhile,
// for a version small enough to be read on the restoring thread and for one
// large enough to be read ahead on others.
TEST_F(RestoreTest, ARestoreHeldMidStreamLeavesTheStoreToEveryoneElse) {
  const size_t sizes[] = {400000, kReadAheadFrom + 300000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const auto bytes = random_bytes(size, size);
    const auto version = capture(write_file("held.bin", bytes));
    ASSERT_GE(version.chunks.size(), 3u);
    const auto other = capture(write_file("other.txt", "another file, previewed"));

    HoldingWriter writer;
    std::future<void> held = writer.held();
    std::future<Status> restored = std::async(
        std::launch::async, [&] { return restore_version_to_writer(*store_, version.id, writer); });
    ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    const auto edited = capture(write_file("other.txt", "edited while a restore streams"));
    EXPECT_NE(edited.id, other.id);
    auto preview = preview_version_bytes(*store_, other.id);
    ASSERT_TRUE(preview) << preview.error().chain();
    EXPECT_EQ(std::string(preview->begin(), preview->end()), "another file, previewed");
    EXPECT_TRUE(pin_version(*store_, edited.id));
    auto live = list_live_paths(*store_);
    ASSERT_TRUE(live) << live.error().chain();
    EXPECT_EQ(live->size(), 2u);
    // The version being restored is pinned while it streams: pruning to
    // nothing keeps it, and everything it needs.
    EXPECT_TRUE(is_version_pinned(*store_, version.id));
    capture(write_file("held.bin", "a newer version, so the one restored is superseded"));
    ASSERT_TRUE(prune_for_space(*store_, 0));
    ASSERT_TRUE(collect_orphan_chunks(*store_));

    writer.release();
    const Status result = restored.get();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(writer.out, bytes);
    EXPECT_FALSE(is_version_pinned(*store_, version.id));
  }
}

// A version read ahead on several threads fails at its first damaged chunk
// exactly as one read on the restoring thread does: the writer has every
// chunk before it and nothing after, whichever chunk it is.
TEST_F(RestoreTest, AVersionReadAheadStopsAtItsFirstMissingObject) {
  const auto bytes = random_bytes(kReadAheadFrom + 1000000, 23);
  const auto version = capture(write_file("large.bin", bytes));
  const size_t last = version.chunks.size() - 1;
  ASSERT_GT(last, 20u);
  for (size_t missing : {size_t{0}, size_t{1}, size_t{17}, last}) {
    SCOPED_TRACE(missing);
    const fs::path object = object_path(*store_, version.chunks[missing].hash);
    const auto kept = platform::read_file(object).value();
    fs::remove(object);
    RecordingWriter writer;
    auto result = restore_version_to_writer(*store_, version.id, writer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost(), "read object " + object.string());
    EXPECT_EQ(writer.writes.size(), missing);
    uint64_t prefix = 0;
    for (size_t i = 0; i < missing; ++i) prefix += version.chunks[i].original_len;
    EXPECT_EQ(writer.joined(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + prefix));
    overwrite_file(object, kept);
  }
  // A writer that fails part-way ends the read-ahead as well.
  RecordingWriter failing;
  failing.fail_at = 9;
  auto result = restore_version_to_writer(*store_, version.id, failing);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_io(ENOSPC));
  EXPECT_EQ(failing.writes.size(), 8u);
  RecordingWriter whole;
  ASSERT_TRUE(restore_version_to_writer(*store_, version.id, whole));
  EXPECT_EQ(whole.joined(), bytes);
}

}  // namespace
}  // namespace tidewell::storage::testing
