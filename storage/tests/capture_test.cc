/*
 * Captures real files into the store of the StoreTest fixture and checks the returned record, the
 * database rows and the object files on disk. A capture ends in an error, in an empty optional
 * when the content matches the newest version, or in the record of the version it added. The tests
 * capture a file, then change it or edit rows through inspect(), and capture again, so the order
 * of these steps decides what is expected. The failure tests also check that no rows or temporary
 * files are left behind.
 */
#include "tidewell/storage/capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "capture_rows.h"
#include "connection.h"
#include "store_fixture.h"
#include "tidewell/content/compression.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/objects.h"

namespace tidewell::storage::testing {
namespace {

// b3sum's digest of a file, or "" when b3sum is not installed (nor asked for
// on Windows, which has no such shell to run it).
std::string b3sum(const fs::path& file) {
#ifdef _WIN32
  (void)file;
  return "";
#else
  const std::string command = "b3sum --no-names '" + file.string() + "' 2>/dev/null";
  // The deleter closes the pipe on every return below; unique_ptr does not call it for a null
  // pointer, so a failed popen is never passed to pclose.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "";
  char buf[128] = {};
  // A digest is 64 hex digits and a newline, so one read into 128 bytes takes it whole. Without
  // b3sum the shell's complaint goes to /dev/null, nothing arrives here, and the caller skips its
  // comparison.
  if (!std::fgets(buf, sizeof buf, pipe.get())) return "";
  std::string out(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
#endif
}

class CaptureTest : public StoreTest {
 protected:
  // An empty result means either unchanged content or a failure, but a failure has already been
  // recorded by the EXPECT. A test that expects nullopt therefore still fails when the capture
  // went wrong.
  std::optional<VersionRecord> capture(const fs::path& path) {
    auto result = capture_version(*store_, path);
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : std::nullopt;
  }

  // Gives only the outermost message of the error chain. An unexpected success fails the EXPECT
  // and gives "", which matches none of the messages the tests compare with.
  std::string capture_error(const fs::path& path) {
    auto result = capture_version(*store_, path);
    EXPECT_FALSE(result);
    return result ? "" : result.error().outermost();
  }

  // One sum over the four tables, so a single comparison shows whether a capture added a row to
  // any of them.
  int64_t rows() {
    return count(
        "SELECT (SELECT COUNT(*) FROM logical_files) + (SELECT COUNT(*) FROM versions) + "
        "(SELECT COUNT(*) FROM version_chunks) + (SELECT COUNT(*) FROM chunks)");
  }

  // Restores a version's bytes from its objects, checking every chunk's hash.
  std::vector<uint8_t> restore(const VersionRecord& v) {
    std::vector<uint8_t> out;
    ZstdDecompressor d;
    std::vector<uint8_t> chunk;
    for (const auto& ref : v.chunks) {
      auto frame = platform::read_file(object_path(*store_, ref.hash));
      EXPECT_TRUE(frame);
      EXPECT_TRUE(d.decompress(*frame, ref.original_len, chunk));
      EXPECT_EQ(chunk.size(), ref.original_len);
      // The object was found by its hash, so hashing the decompressed bytes proves that its
      // content belongs under that name. Appending in the order of v.chunks must then give back
      // the file.
      EXPECT_EQ(blake3_hex(chunk), ref.hash);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
  }

  // A set drops order and repeats; it answers only whether a chunk was already part of the
  // version.
  std::set<std::string> chunk_hashes(const VersionRecord& v) {
    std::set<std::string> out;
    for (const auto& c : v.chunks) out.insert(c.hash);
    return out;
  }
};

#ifndef _WIN32
// A file the caller opened is what is recorded, under the path given, whatever
// that path leads to by the time it is read: a name swapped for another file
// or a link is never read.
TEST_F(CaptureTest, AnOpenedFileIsRecordedUnderThePathGivenNotWhatThePathLeadsTo) {
  const fs::path file = dir_ / "opened.txt";
  std::ofstream(file) << "the file opened";
  auto opened = platform::open_for_read_with_metadata(file);
  ASSERT_TRUE(opened) << opened.error().chain();
  // The open handle follows the file through the rename, while the old name now leads to a link to
  // other content. Reopening by path would read that content instead.
  fs::rename(file, dir_ / "moved-away.txt");
  std::ofstream(dir_ / "other.txt") << "another file entirely";
  fs::create_symlink(dir_ / "other.txt", file);

  auto recorded = capture_opened_file(*store_, file, *opened);
  ASSERT_TRUE(recorded) << recorded.error().chain();
  ASSERT_TRUE(*recorded);
  EXPECT_EQ((*recorded)->path, file);
  // The size tells the two files apart: 15 bytes for the opened one, 21 for the one the link leads
  // to.
  EXPECT_EQ((*recorded)->file_size, std::string("the file opened").size());
}
#endif

TEST_F(CaptureTest, CapturesARealFolderAsVerifiableDeduplicatedVersions) {
  // The sizes cover different chunk counts: 3012 bytes, 300000 bytes (over the 262144 limit, so at
  // least two chunks), no bytes at all, and 50 MiB.
  std::vector<fs::path> files = {
      write_file("notes/readme.txt", std::string(3000, 'a') + "hello world\n"),
      write_file("bin/blob.bin", random_bytes(300000, 1)),
      write_file("empty", std::string()),
      write_file("big/large.bin", random_bytes(50u << 20, 2)),
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    auto v = capture(file);
    ASSERT_TRUE(v);
    const auto bytes = *platform::read_file(file);
    uint64_t sum = 0;
    for (const auto& c : v->chunks) {
      sum += c.original_len;
      EXPECT_LE(c.original_len, 262144u);
    }
    EXPECT_EQ(sum, v->file_size);
    EXPECT_EQ(v->file_size, bytes.size());
    EXPECT_EQ(v->file_hash, blake3_hex(bytes));
    // A second opinion from another program where it is installed; otherwise the hash is checked
    // only against blake3_hex.
    if (const std::string oracle = b3sum(file); !oracle.empty()) {
      EXPECT_EQ(v->file_hash, oracle);
    }
    EXPECT_EQ(restore(*v), bytes);
    EXPECT_EQ(v->path, file);
    EXPECT_FALSE(v->is_deleted);
    EXPECT_EQ(v->modified_at, platform::stat_path(file)->modified);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 4);
  // An empty file is a version with no chunks, so its lengths add up to 0 and equal its file_size.
  EXPECT_EQ(count("SELECT COUNT(*) FROM version_chunks WHERE version_id = (SELECT id FROM versions "
                  "WHERE path LIKE '%empty')"),
            0);
  EXPECT_EQ(text("SELECT file_hash FROM versions WHERE path LIKE '%empty'"),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  // More than 400 chunks for about 50 MiB puts the average chunk below roughly 129 KiB, well under
  // the upper limit checked above.
  EXPECT_GT(count("SELECT COUNT(*) FROM chunks"), 50 * 8);  // chunks of tens of KiB

  // Unchanged: no row added, no object written.
  const int64_t before = rows();
  const auto objects = object_files();
  for (const auto& file : files) EXPECT_FALSE(capture(file).has_value());
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(object_files(), objects);
  EXPECT_TRUE(temporary_files().empty());
}

// If chunks were cut at fixed offsets, the six inserted bytes would shift all later content and
// give nearly every chunk a new hash. At most two fresh chunks shows that the cuts follow the
// content.
TEST_F(CaptureTest, AnInsertionNearTheStartReStoresOnlyTheChunksAroundIt) {
  auto data = random_bytes(8u << 20, 3);
  const fs::path file = write_file("large.bin", data);
  auto first = capture(file);
  ASSERT_TRUE(first);
  data.insert(data.begin() + 1000, {'i', 'n', 's', 'e', 'r', 't'});
  write_file("large.bin", data);
  auto second = capture(file);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->logical_file_id, first->logical_file_id);
  const auto old_chunks = chunk_hashes(*first);
  size_t fresh = 0;
  for (const auto& c : second->chunks) fresh += old_chunks.count(c.hash) ? 0 : 1;
  EXPECT_GE(fresh, 1u);
  EXPECT_LE(fresh, 2u) << "of " << second->chunks.size();
  EXPECT_EQ(restore(*second), data);
}

// Content is compared with the newest version only. Going from a to other bytes and back to a
// therefore gives three versions, while the third needs no new object.
TEST_F(CaptureTest, ContentReturningToAnOlderVersionAddsAVersionReusingItsChunks) {
  const auto a = random_bytes(200000, 4);
  const fs::path file = write_file("f.bin", a);
  auto v1 = capture(file);
  write_file("f.bin", random_bytes(200000, 5));
  ASSERT_TRUE(capture(file));
  const auto objects = object_files();
  write_file("f.bin", a);
  auto v3 = capture(file);
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->file_hash, v1->file_hash);
  EXPECT_EQ(v3->chunks, v1->chunks);
  EXPECT_EQ(object_files(), objects);
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 3);
}

TEST_F(CaptureTest, AFileThatReappearsAfterADeletionMarkerGetsANewVersion) {
  const fs::path file = write_file("f.txt", "same content");
  auto v1 = capture(file);
  ASSERT_TRUE(v1);
  {
    // The marker copies the hash of the first version and is dated 2200, which makes it the newest
    // row. The hash alone would call the file unchanged; is_deleted is what makes the next capture
    // add a version.
    auto db = inspect();
    ASSERT_TRUE(
        db.exec("INSERT INTO versions(id, logical_file_id, path, file_hash, file_size, "
                "captured_at, is_deleted) SELECT '" +
                Uuid::random_v4().to_string() +
                "', logical_file_id, path, file_hash, file_size, "
                "'2200-01-01T00:00:00+00:00', 1 FROM versions;"
                "UPDATE logical_files SET deleted = 1;"));
  }
  auto v2 = capture(file);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->file_hash, v1->file_hash);
  // The new version also clears the deleted flag set by hand above.
  EXPECT_EQ(count("SELECT deleted FROM logical_files"), 0);
}

// Histories order by capture time and everything that keeps or drops versions
// goes by the newest row: a clock stepped back must not file new content under
// the old.
TEST_F(CaptureTest, ContentCapturedAfterTheClockSteppedBackStillComesNewest) {
  const fs::path file = write_file("f.txt", "first");
  auto v1 = capture(file);
  ASSERT_TRUE(v1);
  {
    auto db = inspect();
    ASSERT_TRUE(db.exec("UPDATE versions SET captured_at = '2200-01-01T00:00:00+00:00'"));
  }
  write_file("f.txt", "second, written after the clock went back");
  auto v2 = capture(file);
  ASSERT_TRUE(v2);
  // The clock is behind the newest row, so the new version takes that row's time plus one
  // nanosecond: 2200-01-01T00:00:00 becomes 00:00:00.000000001.
  EXPECT_EQ(v2->captured_at, *parse_rfc3339("2200-01-01T00:00:00.000000001Z"));
  auto connection = store_->lock();
  auto newest = newest_file_version(*connection, v1->logical_file_id.to_string());
  ASSERT_TRUE(newest && *newest);
  EXPECT_EQ((*newest)->id, v2->id);
}

// Rows of one capture time are ordered by id: the row with the greatest id is
// the newest, and only its hash decides whether the content is new. Checked on
// the exact path and, where letter case folds, through another spelling.
TEST_F(CaptureTest, AmongRowsOfTheSameTimeTheGreatestIdDecides) {
  // The lowest and highest values a version 4 UUID can have, so a random one sorts between them.
  constexpr const char* kLow = "00000000-0000-4000-8000-000000000000";
  constexpr const char* kHigh = "ffffffff-ffff-4fff-bfff-ffffffffffff";
  struct Row {
    const char* id;
    bool same_content;  // else another file content's hash
  };
  // In the third case the greatest id holds the same content, so nothing is added and 1 + 2 = 3
  // rows remain. In the fourth it holds other content, so a version is added although two lower
  // rows match, giving 4.
  struct Case {
    std::vector<Row> added;  // beside the first capture, at its time
    bool adds_version;
  } cases[] = {
      {{{kHigh, false}}, true},
      {{{kLow, false}}, false},
      {{{kLow, false}, {kHigh, true}}, false},
      {{{kHigh, false}, {kLow, true}}, true},
  };
  for (const bool fold : {false, true}) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(::testing::Message() << "fold " << fold << ", case " << i);
      store_.reset();  // Windows removes no file that is open
      fs::remove_all(root_);
      StoreOptions options;
      options.fold_case = fold;
      open(options);
      const fs::path file = write_file("Tie.txt", "kept content");
      auto v1 = capture(file);
      ASSERT_TRUE(v1);
      for (const Row& row : c.added) {
        auto db = inspect();
        const std::string hash = row.same_content ? v1->file_hash : std::string(64, 'a');
        // captured_at is copied, which makes the tie exact. The WHERE limits the copy to the first
        // capture: without it the second insert would select two rows and give both the same id.
        ASSERT_TRUE(db.exec(
            "INSERT INTO versions(id, logical_file_id, path, file_hash, file_size, "
            "captured_at, is_deleted) SELECT '" +
            std::string(row.id) + "', logical_file_id, path, '" + hash +
            "', file_size, captured_at, 0 FROM versions WHERE id = '" + v1->id.to_string() + "'"));
      }
      const fs::path again = fold ? write_file("TIE.txt", "kept content") : file;
      EXPECT_EQ(capture(again).has_value(), c.adds_version);
      EXPECT_EQ(count("SELECT COUNT(*) FROM versions"),
                static_cast<int64_t>(1 + c.added.size() + (c.adds_version ? 1 : 0)));
      // Clears both spellings, so that each round starts with only the file it writes itself.
      fs::remove_all(src_);
      fs::create_directories(src_);
    }
  }
}

// A logical file whose rows are all gone keeps its id: the next capture of its
// path adds the first version to it.
TEST_F(CaptureTest, ATrackedFileWithoutVersionsTakesTheNextCapture) {
  const fs::path file = write_file("kept.txt", "content");
  // A fixed id shows that the capture took over this row instead of making a logical file of its
  // own.
  const std::string id = "10000000-0000-4000-8000-0000000000aa";
  {
    auto db = inspect();
    ASSERT_TRUE(
        db.exec("INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES ('" + id +
                "', '" + file.string() + "', 0, '2026-01-01T00:00:00+00:00')"));
  }
  auto v1 = capture(file);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->logical_file_id.to_string(), id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM logical_files"), 1);
  EXPECT_FALSE(capture(file).has_value());
}

#ifndef _WIN32
// FIFOs and links made by a test are Linux's.
TEST_F(CaptureTest, FailuresAreReportedAndLeaveNoRowsOrTemporaryFiles) {
  fs::create_directories(src_ / "folder");
  // Nothing ever opens the other end of this FIFO, so an ordinary blocking open for reading would
  // hang the test instead of failing.
  ASSERT_EQ(::mkfifo((src_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(src_ / "folder", src_ / "link-to-folder");

  EXPECT_EQ(capture_error(src_ / "missing"), "path does not exist: " + (src_ / "missing").string());
  EXPECT_EQ(capture_error(src_ / "folder"), "snapshot source is not a regular file");
  EXPECT_EQ(capture_error(src_ / "link-to-folder"), "snapshot source is not a regular file");
  EXPECT_EQ(capture_error(src_ / "fifo"), "snapshot source is not a regular file");
  // Linux itself reads /.. as /, so this refusal comes from the path's own components and not from
  // a failed lookup.
  EXPECT_EQ(capture_error("/../etc/hostname"), "path escapes filesystem root: /../etc/hostname");
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(object_files().empty());
  EXPECT_TRUE(temporary_files().empty());
}
#endif

// The engine decides on these by their condition, never by their words.
TEST_F(CaptureTest, PlainFailuresCarryTheirCondition) {
  fs::create_directories(src_ / "folder");
  const struct {
    fs::path path;
    Condition condition;
  } cases[] = {
      {src_ / "missing", Condition::kPathMissing},
      {src_ / "folder", Condition::kNotRegularFile},
      {"/../etc/hostname", Condition::kPathEscapesRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto result = capture_version(*store_, c.path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().condition(), c.condition);
  }
}

#ifndef _WIN32
TEST_F(CaptureTest, ALinkToARegularFileIsCapturedUnderItsOwnPath) {
  const fs::path target = write_file("target.txt", "through a link");
  fs::create_symlink(target, src_ / "link.txt");
  auto v = capture(src_ / "link.txt");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->path, src_ / "link.txt");
  // 14 is the length of "through a link", the target's content, while the path recorded above
  // stays that of the link.
  EXPECT_EQ(v->file_size, 14u);
}
#endif

TEST_F(CaptureTest, AFileChangedWhileReadFailsAndAddsNoRows) {
  // Reading and hashing 32 MiB takes far longer than the writer's pause of 200 microseconds, so
  // appends land while a capture is under way.
  const fs::path file = write_file("growing.bin", random_bytes(32u << 20, 6));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int i = 0;
    while (!stop.load()) {
      std::ofstream out(file, std::ios::binary | std::ios::app);
      out.put(static_cast<char>(i++));
      out.close();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string error;
  for (int attempt = 0; attempt < 20 && error.empty(); ++attempt) {
    auto result = capture_version(*store_, file);
    if (!result) {
      error = result.error().outermost();
      EXPECT_EQ(result.error().condition(), Condition::kSourceChanged);
    }
  }
  // The writer must be joined before the test returns, since destroying a joinable std::thread
  // ends the process. The loop above uses only EXPECT, which does not return early, so this point
  // is reached.
  stop = true;
  writer.join();
  EXPECT_EQ(error, "source changed while snapshot was being captured: " + file.string());
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM logical_files"), 0);
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(CaptureTest, PathsAreStoredNormalized) {
  const fs::path file = write_file("a/b.txt", "x");
  // The "." is dropped and ".." cancels the first "a", which leaves src_/a/b.txt, the path the
  // file was written under.
  auto v = capture(src_ / "a" / "." / ".." / "a" / "b.txt");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->path, file);
  EXPECT_EQ(text("SELECT current_path FROM logical_files"), file.string());
}

#ifndef _WIN32
// Windows' own folders never hold two names that differ in letter case alone.
TEST_F(CaptureTest, LetterCaseKeepsSeparateHistoriesOnLinux) {
  const fs::path upper = write_file("Report.txt", "upper");
  const fs::path lower = write_file("report.txt", "lower");
  auto a = capture(upper);
  auto b = capture(lower);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->logical_file_id, b->logical_file_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM logical_files"), 2);
}
#endif

TEST_F(CaptureTest, WithFoldedLetterCaseAPathVariantContinuesTheSameHistory) {
  StoreOptions folding;
  folding.fold_case = true;
  open(folding);
  // On Linux the two spellings are two separate files on disk; what joins their histories is the
  // store's folding of the path.
  const fs::path upper = write_file("Report.txt", "same");
  auto a = capture(upper);
  ASSERT_TRUE(a);
  // The same content under another spelling records nothing and keeps the case.
  const fs::path lower = write_file("report.txt", "same");
  EXPECT_FALSE(capture(lower).has_value());
  EXPECT_EQ(text("SELECT current_path FROM logical_files"), upper.string());
  // New content is added to the same file, which takes the new spelling.
  write_file("report.txt", "changed");
  auto b = capture(lower);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->logical_file_id, a->logical_file_id);
  EXPECT_EQ(text("SELECT current_path FROM logical_files"), lower.string());
}

TEST_F(CaptureTest, AFailureWritingObjectsRollsBackEveryRow) {
  // With chunks of at most 262144 bytes, 600000 bytes need at least three, so a third write is
  // sure to come.
  const fs::path file = write_file("f.bin", random_bytes(600000, 8));
  int writes = 0;
  platform::set_file_op_hook([&](platform::FileOp op, const fs::path&) {
    // The count rises only for kWrite, and only the third write fails; a result of 0 lets the
    // operation go ahead.
    return op == platform::FileOp::kWrite && ++writes == 3 ? ENOSPC : 0;
  });
  auto result = capture_version(*store_, file);
  // Cleared before any ASSERT can return: the hook refers to the local writes and would otherwise
  // outlive it and reach into later tests.
  platform::set_file_op_hook(nullptr);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_io(ENOSPC));
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(temporary_files().empty());
  // The two objects installed before the failure stay, and are reused next time.
  EXPECT_EQ(object_files().size(), 2u);
  auto v = capture(file);
  ASSERT_TRUE(v);
  EXPECT_EQ(restore(*v), *platform::read_file(file));
}

}  // namespace
}  // namespace tidewell::storage::testing
