// Captures outside the connection lock and in batches: what a batch records
// equals what single captures record, one file's failure spares the others,
// orphan collection during a capture keeps what the capture relies on, and a
// stopped capture records nothing until it runs again.
#include "tidewell/storage/capture_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "store_checks.h"
#include "store_fixture.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/prune.h"

namespace tidewell::storage::testing {
namespace {

class CaptureBatchTest : public StoreTest {
 protected:
  // Every outcome by file name; each must have succeeded.
  std::map<std::string, std::optional<VersionRecord>> outcomes(std::vector<CapturedFile> captured) {
    std::map<std::string, std::optional<VersionRecord>> by_name;
    for (CapturedFile& file : captured) {
      EXPECT_TRUE(file.outcome) << file.path << ": " << file.outcome.error().chain();
      if (file.outcome) by_name[file.path.filename().string()] = std::move(*file.outcome);
    }
    return by_name;
  }

  std::vector<CapturedFile> capture_all(const std::vector<fs::path>& files,
                                        CaptureBatchLimits limits) {
    CaptureBatch batch(store_, limits);
    std::vector<CapturedFile> out;
    for (const fs::path& file : files) {
      for (CapturedFile& done : batch.add(file)) out.push_back(std::move(done));
    }
    for (CapturedFile& done : batch.finish()) out.push_back(std::move(done));
    return out;
  }
};

struct Source {
  const char* name;
  size_t size;
  uint64_t seed;  // same seed, same bytes
};

// Small, empty, several chunks long, and two files of one content.
constexpr Source kSources[] = {
    {"a.bin", 1000, 1},  {"empty.bin", 0, 2},       {"large.bin", 900000, 3},
    {"b.bin", 70000, 4}, {"twin-1.bin", 300000, 5}, {"twin-2.bin", 300000, 5},
    {"c.txt", 12, 6},
};

TEST_F(CaptureBatchTest, RecordsEveryFileInOrderAndThenFindsThemUnchanged) {
  for (const CaptureBatchLimits limits :
       {CaptureBatchLimits{.max_files = 1, .helpers = 1}, CaptureBatchLimits{.max_files = 3},
        CaptureBatchLimits{.max_files = 512, .max_bytes = 1, .helpers = 4}}) {
    SCOPED_TRACE(::testing::Message()
                 << "max_files " << limits.max_files << " max_bytes " << limits.max_bytes);
    store_.reset();  // a fresh data root for each case
    SetUp();
    std::vector<fs::path> files;
    for (const Source& source : kSources) {
      files.push_back(src_ / source.name);
      overwrite_file(files.back(), random_bytes(source.size, source.seed));
    }
    std::vector<CapturedFile> first = capture_all(files, limits);
    ASSERT_EQ(first.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(first[i].path, files[i]);
    auto recorded = outcomes(std::move(first));
    for (const Source& source : kSources) {
      ASSERT_TRUE(recorded[source.name].has_value()) << source.name;
      EXPECT_EQ(recorded[source.name]->file_size, source.size);
    }
    EXPECT_EQ(recorded["twin-1.bin"]->file_hash, recorded["twin-2.bin"]->file_hash);
    EXPECT_EQ(expect_every_version_restores(*store_), files.size());
    expect_store_sound(*store_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), static_cast<int64_t>(files.size()));

    overwrite_file(src_ / "b.bin", random_bytes(70000, 40));
    auto again = outcomes(capture_all(files, limits));
    for (const Source& source : kSources) {
      EXPECT_EQ(again[source.name].has_value(), std::string(source.name) == "b.bin") << source.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), static_cast<int64_t>(files.size()) + 1);
    EXPECT_TRUE(temporary_files().empty());
  }
}

// A file large enough to have its chunks stored on several threads, whose
// second half repeats its first (so the same chunk is stored twice at once),
// is recorded in a run exactly as a single capture records the same bytes.
TEST_F(CaptureBatchTest, ALargeFileStoredOnSeveralThreadsMatchesASingleCapture) {
  std::vector<uint8_t> content = random_bytes(size_t{5} << 20, 21);
  content.insert(content.end(), content.begin(), content.end());
  const fs::path run = src_ / "run.bin";
  const fs::path single = src_ / "single.bin";
  overwrite_file(run, content);
  overwrite_file(single, content);

  auto recorded = outcomes(capture_all({run}, CaptureBatchLimits{.helpers = 4}));
  ASSERT_TRUE(recorded["run.bin"].has_value());
  const VersionRecord& in_run = *recorded["run.bin"];
  const VersionRecord alone = capture_new_version(*store_, single);
  EXPECT_EQ(in_run.file_size, content.size());
  EXPECT_EQ(in_run.file_hash, alone.file_hash);
  ASSERT_EQ(in_run.chunks.size(), alone.chunks.size());
  for (size_t i = 0; i < alone.chunks.size(); ++i) {
    EXPECT_EQ(in_run.chunks[i].hash, alone.chunks[i].hash) << "chunk " << i;
    EXPECT_EQ(in_run.chunks[i].original_len, alone.chunks[i].original_len) << "chunk " << i;
  }
  EXPECT_EQ(expect_every_version_restores(*store_), 2u);
  expect_store_sound(*store_);
  EXPECT_TRUE(temporary_files().empty());
}

// A stop asked while a large file's chunks are on their threads ends its
// capture with nothing recorded and no thread left behind.
TEST_F(CaptureBatchTest, AStopDuringALargeFileRecordsNothingOfIt) {
  const fs::path file = src_ / "large.bin";
  overwrite_file(file, random_bytes(size_t{16} << 20, 22));
  std::atomic<int> asked{0};
  CaptureBatch batch(store_, CaptureBatchLimits{.helpers = 2},
                     [&asked] { return asked.fetch_add(1) == 40; });
  std::vector<CapturedFile> out = batch.add(file);
  for (CapturedFile& done : batch.finish()) out.push_back(std::move(done));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_FALSE(out[0].outcome);
  EXPECT_EQ(out[0].outcome.error().condition(), Condition::kCaptureStopped);
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 0);
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(CaptureBatchTest, OneFileFailingLeavesTheOthersRecorded) {
  const fs::path good_1 = write_file("good-1.txt", "first");
  const fs::path missing = src_ / "missing.txt";
  // Neither is a regular file: a FIFO, or on Windows (which has none) a folder.
  const fs::path fifo = src_ / "fifo";
#ifdef _WIN32
  fs::create_directory(fifo);
#else
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
  const fs::path good_2 = write_file("good-2.txt", "second");
  std::vector<CapturedFile> captured =
      capture_all({good_1, missing, fifo, good_2}, CaptureBatchLimits{.max_files = 8});
  ASSERT_EQ(captured.size(), 4u);
  EXPECT_TRUE(captured[0].outcome && *captured[0].outcome);
  ASSERT_FALSE(captured[1].outcome);
  EXPECT_EQ(captured[1].outcome.error().condition(), Condition::kPathMissing);
  ASSERT_FALSE(captured[2].outcome);
  EXPECT_EQ(captured[2].outcome.error().condition(), Condition::kNotRegularFile);
  EXPECT_TRUE(captured[3].outcome && *captured[3].outcome);
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 2);
}

// The story: a run writes a group's objects without flushing them, and the
// one flush before the group's commit fails (the device reports a lost write).
// Nothing of the group may be recorded; the objects stay listed, and the next
// run flushes them and records the same files.
TEST_F(CaptureBatchTest, AFailedFlushOfAGroupsObjectsRecordsNoneOfItsFiles) {
  std::vector<fs::path> files;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    files.push_back(src_ / name);
    overwrite_file(files.back(), random_bytes(300000, files.size()));
  }
  std::atomic<int> flushes{0};
  platform::set_file_op_hook([&](platform::FileOp op, const fs::path&) {
    // No object is flushed as it is written: the first flush is the group's.
    return op == platform::FileOp::kSync && flushes.fetch_add(1) == 0 ? EIO : 0;
  });
  std::vector<CapturedFile> failed = capture_all(files, CaptureBatchLimits{.max_files = 8});
  platform::set_file_op_hook(nullptr);
  ASSERT_EQ(failed.size(), files.size());
  for (const CapturedFile& file : failed) {
    ASSERT_FALSE(file.outcome) << file.path;
    EXPECT_TRUE(file.outcome.error().is_io(EIO)) << file.outcome.error().chain();
    EXPECT_NE(file.outcome.error().chain().find("flush object"), std::string::npos)
        << file.outcome.error().chain();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_GE(object_files().size(), 3u);

  auto again = outcomes(capture_all(files, CaptureBatchLimits{.max_files = 8}));
  ASSERT_EQ(again.size(), files.size());
  for (const auto& [name, version] : again) EXPECT_TRUE(version) << name;
  EXPECT_EQ(expect_every_version_restores(*store_), files.size());
  expect_store_sound(*store_);
}

// A file's first version is deleted, leaving its chunks orphans; the same
// content is captured again under another name, and orphan collection runs
// after its first chunk. The collection must be able to take the connection
// lock then, must keep the chunk the capture already found, and may take the
// rest, which the capture then writes again.
TEST_F(CaptureBatchTest, OrphanCollectionDuringACaptureKeepsWhatItReliesOn) {
  const std::vector<uint8_t> content = random_bytes(900000, 9);
  const fs::path first = src_ / "first.bin";
  overwrite_file(first, content);
  const VersionRecord deleted = capture_new_version(*store_, first);
  ASSERT_GE(deleted.chunks.size(), 3u);
  ASSERT_EQ(delete_versions(*store_, std::span(&deleted.id, 1)).value(), 1u);
  const fs::path second = src_ / "second.bin";
  overwrite_file(second, content);

  std::optional<Result<uint64_t>> collected;
  auto version = capture_version(*store_, second, [&] {
    if (!collected) collected = collect_orphan_chunks(*store_);
    return false;
  });
  ASSERT_TRUE(version) << version.error().chain();
  ASSERT_TRUE(*version);
  ASSERT_TRUE(collected && *collected) << collected->error().chain();
  EXPECT_EQ(**collected, deleted.chunks.size() - 1);
  EXPECT_EQ((*version)->file_hash, deleted.file_hash);
  EXPECT_EQ(expect_every_version_restores(*store_), 1u);
  expect_store_sound(*store_);
  EXPECT_EQ(collect_orphan_chunks(*store_).value(), 0u);
}

TEST_F(CaptureBatchTest, AStoppedCaptureRecordsNothingUntilItRunsAgain) {
  const fs::path file = src_ / "large.bin";
  overwrite_file(file, random_bytes(900000, 11));
  int asked = 0;
  auto stopped = capture_version(*store_, file, [&] { return ++asked == 2; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().condition(), Condition::kCaptureStopped);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);

  const VersionRecord recorded = capture_new_version(*store_, file);
  EXPECT_EQ(recorded.file_size, 900000u);
  expect_store_sound(*store_);
}

TEST_F(CaptureBatchTest, AStoppedBatchAnswersEveryFileAndRecordsWhatWasDone) {
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) {
    // Appended, not "f" + to_string: GCC 12 at -O3 warns falsely about the latter.
    std::string name = "f";
    name += std::to_string(i);
    files.push_back(src_ / (name + ".bin"));
    overwrite_file(files.back(), random_bytes(200000, static_cast<uint64_t>(100 + i)));
  }
  std::atomic<bool> stop{false};
  CaptureBatch batch(store_, CaptureBatchLimits{.max_files = 4, .helpers = 2},
                     [&stop] { return stop.load(); });
  std::vector<CapturedFile> out;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == 10) stop.store(true);
    for (CapturedFile& done : batch.add(files[i])) out.push_back(std::move(done));
  }
  for (CapturedFile& done : batch.finish()) out.push_back(std::move(done));
  ASSERT_EQ(out.size(), files.size());
  int64_t recorded = 0, stopped = 0;
  for (const CapturedFile& file : out) {
    if (file.outcome) {
      ++recorded;
    } else {
      EXPECT_EQ(file.outcome.error().condition(), Condition::kCaptureStopped)
          << file.outcome.error().chain();
      ++stopped;
    }
  }
  EXPECT_GE(stopped, 30);
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), recorded);
  expect_store_sound(*store_);
}

}  // namespace
}  // namespace tidewell::storage::testing
