// A full disk at every place a capture writes: the object files (injected
// ENOSPC at each file operation), the database (SQLite's own SQLITE_FULL from
// the file layer underneath it), and on Linux a real file system that fills up.
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <cstring>
#include <ostream>

#include "connection.h"
#include "fault_vfs.h"
#include "store_checks.h"
#include "store_fixture.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/renames.h"
#include "tidewell/storage/restore.h"

namespace tidewell::storage::testing {
namespace {

class FullDiskTest : public StoreTest {
 protected:
  void SetUp() override {
    // The fault VFS must be the default before the store's connection opens.
    set_vfs_hook(nullptr);
    StoreTest::SetUp();
  }
  void TearDown() override {
    platform::set_file_op_hook(nullptr);
    set_vfs_hook(nullptr);
    StoreTest::TearDown();
  }

  // Everything but the objects: a failed capture must leave all of it as it was.
  std::string rows() {
    return text(
        "SELECT (SELECT COUNT(*) FROM logical_files) || '/' || (SELECT COUNT(*) FROM "
        "versions) || '/' || (SELECT COUNT(*) FROM version_chunks) || '/' || (SELECT "
        "COUNT(*) FROM chunks) || '/' || (SELECT SUM(deleted) FROM logical_files)");
  }

  // A file with one stored version, then new content that needs new objects.
  void prepare() {
    first_ = random_bytes(500000, 21);
    file_ = write_file("f.bin", first_);
    auto v1 = capture_version(*store_, file_);
    ASSERT_TRUE(v1 && *v1);
    v1_ = (*v1)->id;
    second_ = random_bytes(500000, 22);
    write_file("f.bin", second_);
  }

  // After a failed capture: nothing of it in the database, no temporary file,
  // no partial object, the earlier version intact; then the same capture
  // succeeds once there is room again.
  void expect_clean_failure_then_recovery(const std::string& rows_before) {
    EXPECT_EQ(rows(), rows_before);
    EXPECT_TRUE(temporary_files().empty());
    expect_store_sound(*store_);
    EXPECT_EQ(*preview_version_bytes(*store_, v1_), first_);
    platform::set_file_op_hook(nullptr);
    set_vfs_hook(nullptr);
    auto retry = capture_version(*store_, file_);
    ASSERT_TRUE(retry && *retry) << (retry ? "unchanged" : retry.error().chain());
    EXPECT_EQ(*preview_version_bytes(*store_, (*retry)->id), second_);
    EXPECT_TRUE(temporary_files().empty());
  }

  std::vector<uint8_t> first_, second_;
  fs::path file_;
  Uuid v1_;
};

// Opening must not need to write: a store on a full disk has to stay readable
// (and prunable) instead of stopping the program at start-up. It may try to copy
// the log into the database, which fails harmlessly, but never appends to it.
TEST_F(FullDiskTest, AStoreOnAFullDiskStillOpensAndRestores) {
  prepare();
  store_.reset();
  int log_writes = 0;
  set_vfs_hook([&](VfsOp op, std::string_view name) {
    if (op != VfsOp::kWrite) return SQLITE_OK;
    if (name.ends_with("-wal")) ++log_writes;
    return SQLITE_FULL;
  });
  auto reopened = open_store(root_);
  ASSERT_TRUE(reopened) << reopened.error().chain();
  EXPECT_EQ(log_writes, 0);
  EXPECT_EQ(*preview_version_bytes(**reopened, v1_), first_);
}

struct ObjectFault {
  const char* name;
  platform::FileOp op;
  int nth;  // which call of that operation fails
};
void PrintTo(const ObjectFault& fault, std::ostream* out) { *out << fault.name; }

class ObjectFullDiskTest : public FullDiskTest,
                           public ::testing::WithParamInterface<ObjectFault> {};

TEST_P(ObjectFullDiskTest, ACaptureFailsCleanlyWhenAnObjectCannotBeWritten) {
  prepare();
  const std::string before = rows();
  const ObjectFault fault = GetParam();
  int seen = 0;
  platform::set_file_op_hook([&](platform::FileOp op, const fs::path&) {
    return op == fault.op && ++seen == fault.nth ? ENOSPC : 0;
  });
  auto result = capture_version(*store_, file_);
  platform::set_file_op_hook(nullptr);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_io(ENOSPC)) << result.error().chain();
  expect_clean_failure_then_recovery(before);
}

// Each object is created, written, flushed and installed, and the install is
// followed by a flush of its folder: odd flushes are the objects' own.
INSTANTIATE_TEST_SUITE_P(
    EveryObjectWrite, ObjectFullDiskTest,
    ::testing::Values(ObjectFault{"CreateFirst", platform::FileOp::kCreateExclusive, 1},
                      ObjectFault{"WriteFirst", platform::FileOp::kWrite, 1},
                      ObjectFault{"WriteThird", platform::FileOp::kWrite, 3},
                      ObjectFault{"SyncFirstObject", platform::FileOp::kSync, 1},
                      ObjectFault{"SyncThirdObject", platform::FileOp::kSync, 5},
                      ObjectFault{"InstallFirst", platform::FileOp::kInstall, 1},
                      ObjectFault{"InstallSecond", platform::FileOp::kInstall, 2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct DatabaseFault {
  const char* name;
  VfsOp op;
  const char* file_suffix;  // "-wal": the log a commit writes; "": any file
};
void PrintTo(const DatabaseFault& fault, std::ostream* out) { *out << fault.name; }

class DatabaseFullDiskTest : public FullDiskTest,
                             public ::testing::WithParamInterface<DatabaseFault> {
 protected:
  void fail_database_writes() {
    const DatabaseFault fault = GetParam();
    set_vfs_hook([fault](VfsOp op, std::string_view name) {
      return op == fault.op && name.ends_with(fault.file_suffix) ? SQLITE_FULL : SQLITE_OK;
    });
  }
};

TEST_P(DatabaseFullDiskTest, ACaptureFailsCleanlyWhenTheDatabaseCannotGrow) {
  prepare();
  const std::string before = rows();
  fail_database_writes();
  auto result = capture_version(*store_, file_);
  set_vfs_hook(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::kSqlite) << result.error().chain();
  EXPECT_EQ(result.error().sqlite_code() & 0xff, SQLITE_FULL) << result.error().chain();
  // The objects written before the commit failed stay, without rows; the next
  // capture finds and keeps them.
  expect_clean_failure_then_recovery(before);
}

TEST_P(DatabaseFullDiskTest, MarkersAndRenamesFailCleanlyWhenTheDatabaseCannotGrow) {
  prepare();
  const std::string before = rows();
  fail_database_writes();
  auto marked = record_deletion_marker(*store_, file_);
  auto renamed = rename_tracked_file(*store_, file_, src_ / "moved.bin");
  set_vfs_hook(nullptr);
  ASSERT_FALSE(marked);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(marked.error().sqlite_code() & 0xff, SQLITE_FULL) << marked.error().chain();
  EXPECT_EQ(renamed.error().sqlite_code() & 0xff, SQLITE_FULL) << renamed.error().chain();
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(text("SELECT current_path FROM logical_files"), file_.string());
  expect_store_sound(*store_);
  EXPECT_TRUE(*record_deletion_marker(*store_, file_));
}

INSTANTIATE_TEST_SUITE_P(EveryDatabaseWrite, DatabaseFullDiskTest,
                         ::testing::Values(DatabaseFault{"LogWrite", VfsOp::kWrite, "-wal"},
                                           DatabaseFault{"LogSync", VfsOp::kSync, "-wal"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

#ifndef _WIN32
// A real small file system: the data root on a tmpfs of a few MiB, filled by
// captures until one fails. Needs the right to mount (root outside a locked-
// down container).
class TmpfsFullDiskTest : public StoreTest {
 protected:
  void TearDown() override {
    store_.reset();
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    StoreTest::TearDown();
  }

  bool mount_tmpfs(const char* size) {
    store_.reset();
    fs::remove_all(root_);
    fs::create_directories(root_);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  bool mounted_ = false;
  std::string reason_;
};

TEST_F(TmpfsFullDiskTest, FillingTheDiskFailsOneCaptureAndKeepsEverythingBefore) {
  if (!mount_tmpfs("3m")) GTEST_SKIP() << reason_;
  open();
  // Incompressible files, so each takes its own size in objects.
  std::vector<std::pair<Uuid, std::vector<uint8_t>>> stored;
  std::optional<Error> failure;
  fs::path failed_file;
  for (int i = 0; i < 40 && !failure; ++i) {
    auto bytes = random_bytes(300000, 100 + static_cast<uint64_t>(i));
    const fs::path file =
        write_file(std::string("f").append(std::to_string(i)).append(".bin"), bytes);
    auto result = capture_version(*store_, file);
    if (!result) {
      failure = result.error();
      failed_file = file;
    } else {
      ASSERT_TRUE(*result);
      stored.emplace_back((*result)->id, std::move(bytes));
    }
  }
  ASSERT_TRUE(failure) << "3 MiB never filled up";
  ASSERT_GE(stored.size(), 3u);
  EXPECT_TRUE(failure->is_io(ENOSPC) || (failure->sqlite_code() & 0xff) == SQLITE_FULL)
      << failure->chain();
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), static_cast<int64_t>(stored.size()));

  // Everything before the failure is intact.
  expect_store_sound(*store_);
  for (const auto& [id, bytes] : stored) EXPECT_EQ(*preview_version_bytes(*store_, id), bytes);

  // With room again a fresh handle finds it all, and the failed file is captured.
  ASSERT_EQ(::mount("tmpfs", root_.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0)
      << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(open());
  expect_store_sound(*store_);
  auto retry = capture_version(*store_, failed_file);
  ASSERT_TRUE(retry && *retry) << (retry ? "unchanged" : retry.error().chain());
  EXPECT_EQ(*preview_version_bytes(*store_, (*retry)->id), *platform::read_file(failed_file));
  expect_store_sound(*store_);
}

// Writes to path until the file system has no byte left.
Status fill_up(const fs::path& path) {
  TW_ASSIGN_OR_RETURN(platform::UniqueFd fd, platform::create_exclusive(path));
  const std::vector<uint8_t> block(64 * 1024, 0x5a);
  for (size_t size = block.size(); size > 0; size /= 2) {
    for (;;) {
      const ssize_t wrote = ::write(fd.get(), block.data(), size);
      if (wrote < 0 && errno == ENOSPC) break;
      if (wrote < 0) return fail(Error::io(errno));
    }
  }
  return {};
}

uint64_t free_bytes(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// The story the program lives through: the disk fills up, and the store must
// still open, list, restore, verify and prune, so that pruning can make room.
TEST_F(TmpfsFullDiskTest, AStoreOnAFilledDiskOpensListsRestoresVerifiesAndPrunes) {
  if (!mount_tmpfs("4m")) GTEST_SKIP() << reason_;
  open();
  // Three files of three versions each, incompressible: the two older versions
  // of each are what pruning removes.
  std::vector<std::pair<Uuid, std::vector<uint8_t>>> newest;
  for (int f = 0; f < 3; ++f) {
    const std::string name = std::string("f").append(std::to_string(f)).append(".bin");
    for (int round = 0; round < 3; ++round) {
      auto bytes =
          random_bytes(150000, 300 + 10 * static_cast<uint64_t>(f) + static_cast<uint64_t>(round));
      const VersionRecord version = capture_new_version(*store_, write_file(name, bytes));
      if (round == 2) newest.emplace_back(version.id, std::move(bytes));
    }
  }
  store_.reset();
  // SQLite could not create these again on a full disk.
  EXPECT_TRUE(fs::exists(root_ / (std::string(kMetadataFileName) + "-wal")));
  EXPECT_TRUE(fs::exists(root_ / (std::string(kMetadataFileName) + "-shm")));

  ASSERT_TRUE(fill_up(root_ / "filler"));
  ASSERT_EQ(free_bytes(root_), 0u);

  // Open and list.
  ASSERT_NO_FATAL_FAILURE(open());
  auto live = list_live_paths(*store_);
  ASSERT_TRUE(live) << live.error().chain();
  EXPECT_EQ(live->size(), 3u);
  // A short-lived connection of the file lists reads too.
  {
    auto reader = sql::Database::open(root_ / kMetadataFileName);
    ASSERT_TRUE(reader) << reader.error().chain();
    auto stmt = reader->prepare("SELECT COUNT(*) FROM versions");
    ASSERT_TRUE(stmt) << stmt.error().chain();
    auto row = stmt->step();
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().chain());
    EXPECT_EQ(*stmt->column_int(0), 9);
  }
  // Restore and verify.
  for (const auto& [id, bytes] : newest) {
    auto restored = preview_version_bytes(*store_, id);
    ASSERT_TRUE(restored) << restored.error().chain();
    EXPECT_EQ(*restored, bytes);
  }
  expect_store_sound(*store_);
  EXPECT_EQ(free_bytes(root_), 0u);

  // Prune, which makes room.
  auto pruned = prune_for_space(*store_, 0);
  ASSERT_TRUE(pruned) << pruned.error().chain();
  EXPECT_EQ(*pruned, 6u);
  EXPECT_GE(free_bytes(root_), 6u * 150000u);
  expect_store_sound(*store_);
  for (const auto& [id, bytes] : newest) EXPECT_EQ(*preview_version_bytes(*store_, id), bytes);

  // And with that room the store captures again.
  capture_new_version(*store_, write_file("f0.bin", random_bytes(150000, 400)));
}
#endif

}  // namespace
}  // namespace tidewell::storage::testing
