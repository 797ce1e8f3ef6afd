/*
 * Opens stores in many starting states and checks the schema, the migrated rows or the error that
 * results. Migration tests first drop store_, then use a second connection to turn the current
 * schema back into an older one and lower user_version, and finally reopen. An index or table
 * removed on purpose serves as a marker: whether it comes back tells which batches ran. Other
 * tests cover the on-disk details kept with a version and the pin table shared by handles of one
 * root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "connection.h"
#include "connection_lookups.h"
#include "fault_vfs.h"
#include "store_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage::testing {
namespace {

// Renders each column as one line of text so that a whole table compares as a list. pk is the
// column's place in the primary key, counted from 1, or 0 outside it: the second key column of
// version_chunks becomes "ordinal INTEGER NOT NULL PK2". The name notnull is quoted because it is
// an SQL keyword.
std::vector<std::string> column_definitions(sql::Database& db, const std::string& table) {
  auto stmt = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                         table + "') ORDER BY cid");
  std::vector<std::string> out;
  while (*stmt->step()) {
    std::string def = *stmt->column_text(0) + " " + *stmt->column_text(1);
    if (*stmt->column_int(2)) def += " NOT NULL";
    if (auto d = *stmt->column_optional_text(3)) def += " DEFAULT " + *d;
    if (*stmt->column_int(4)) def += " PK" + std::to_string(*stmt->column_int(4));
    out.push_back(def);
  }
  return out;
}

using Columns = std::vector<std::string>;

TEST_F(StoreTest, OpeningAnEmptyFolderCreatesTheSchemaAndObjectFolder) {
  EXPECT_TRUE(fs::is_directory(root_ / "objects"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "metadata.sqlite3"));
  EXPECT_EQ(count("PRAGMA user_version"), 5);
  // WAL mode is stored in the database file, so a second connection sees what the store set.
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");

  auto db = inspect();
  EXPECT_EQ(
      column_definitions(db, "logical_files"),
      (Columns{"id TEXT PK1", "current_path TEXT NOT NULL", "deleted INTEGER NOT NULL DEFAULT 0",
               "created_at TEXT NOT NULL", "version_count INTEGER NOT NULL DEFAULT 0",
               "latest_captured_at TEXT", "latest_size INTEGER"}));
  EXPECT_EQ(column_definitions(db, "chunks"),
            (Columns{"hash TEXT PK1", "original_len INTEGER NOT NULL",
                     "compressed_len INTEGER NOT NULL", "created_at TEXT NOT NULL"}));
  EXPECT_EQ(column_definitions(db, "versions"),
            (Columns{"id TEXT PK1", "logical_file_id TEXT NOT NULL", "path TEXT NOT NULL",
                     "file_hash TEXT NOT NULL", "file_size INTEGER NOT NULL", "modified_at TEXT",
                     "captured_at TEXT NOT NULL", "is_deleted INTEGER NOT NULL DEFAULT 0",
                     "permission_bits INTEGER", "inode INTEGER", "status_changed_ns INTEGER"}));
  EXPECT_EQ(column_definitions(db, "version_chunks"),
            (Columns{"version_id TEXT NOT NULL PK1", "ordinal INTEGER NOT NULL PK2",
                     "chunk_hash TEXT NOT NULL", "original_len INTEGER NOT NULL"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                  "('idx_versions_file_time', 'idx_versions_hash', 'idx_version_chunks_hash', "
                  "'idx_versions_captured_at')"),
            4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_foreign_key_list('version_chunks')"), 2);
  EXPECT_EQ(text("SELECT on_delete FROM pragma_foreign_key_list('versions')"), "CASCADE");
  // Origin 'u' picks the index made by a UNIQUE constraint and leaves out the one behind the
  // primary key.
  EXPECT_EQ(count("SELECT \"unique\" FROM pragma_index_list('logical_files') WHERE origin = 'u'"),
            1);
}

TEST_F(StoreTest, MigratesAVersionOneStoreAndKeepsItsRows) {
  store_.reset();
  {
    auto db = inspect();
    // Takes away the two indexes that the reopen must add. The newer columns stay in place, so the
    // migration must also cope with columns that already exist.
    ASSERT_TRUE(
        db.exec("DROP INDEX idx_version_chunks_hash; DROP INDEX idx_versions_captured_at;"
                "INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES "
                "('0f8fad5b-d9cb-469f-a165-70867728950e',"
                " '/x', 0, '2020-01-01T00:00:00+00:00'); PRAGMA user_version = 1;"));
  }
  // The inspecting connection is closed by the end of its block, before the store opens the
  // database again.
  open();
  EXPECT_EQ(count("PRAGMA user_version"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_version_chunks_hash', "
                  "'idx_versions_captured_at')"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM logical_files"), 1);
}

TEST_F(StoreTest, AStoreAtTheCurrentVersionIsOpenedWithoutTheMigrationBatches) {
  store_.reset();
  {
    auto db = inspect();
    // user_version stays at 5, so nothing tells the open that the schema is incomplete.
    ASSERT_TRUE(db.exec("DROP INDEX idx_versions_captured_at"));
  }
  open();
  // The batches only run for older schemas, so a dropped index stays dropped.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_versions_captured_at'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_versions_file_time'"), 1);
}

TEST_F(StoreTest, AVersionTwoStoreGainsTheOnDiskColumnsAndItsOldVersionsHaveNone) {
  const fs::path file = write_file("old.txt", "written by an older build");
  auto captured = capture_version(*store_, file);
  ASSERT_TRUE(captured && *captured) << (captured ? "" : captured.error().chain());
  store_.reset();
  {
    auto db = inspect();
    // The three dropped columns must come back. The index is dropped as well, although version 2
    // has it, only to show later which batch ran.
    ASSERT_TRUE(
        db.exec("ALTER TABLE versions DROP COLUMN permission_bits;"
                "ALTER TABLE versions DROP COLUMN inode;"
                "ALTER TABLE versions DROP COLUMN status_changed_ns;"
                "DROP INDEX idx_versions_captured_at; PRAGMA user_version = 2;"));
  }
  open();
  EXPECT_EQ(count("PRAGMA user_version"), 5);
  // Version 2 already had its indexes: the batch that adds them is not run again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_versions_captured_at'"), 0);
  // The lock is a temporary that lasts until the end of this statement. The versions are looked up
  // by the id from the capture made before the migration.
  auto versions = list_file_versions(*store_->lock(), (*captured)->logical_file_id.to_string());
  ASSERT_TRUE(versions) << versions.error().chain();
  ASSERT_EQ(versions->size(), 1u);
  // The hash survives the migration, while the new columns stay empty because nothing recorded
  // those values at capture time.
  EXPECT_EQ(versions->front().file_hash, (*captured)->file_hash);
  EXPECT_FALSE(versions->front().permission_bits);
  EXPECT_FALSE(versions->front().inode);
  EXPECT_FALSE(versions->front().status_changed_ns);
}

TEST_F(StoreTest, AVersionTwoStoresNamesHoldingTheByteBlockUnderTheirOwnBytes) {
  // Texts as builds before version 3 stored them: each name as it was. The
  // first name's new text is the second's old one, so the rows must move
  // without ever holding the same current path twice.
  const std::string base = path_bytes(root_) + kPathSeparator;
  // U+EF80 is EE BE 80 in UTF-8. The new text writes each of those bytes as U+EF00 plus the byte,
  // giving U+EFEE U+EFBE U+EF80, which is the name on the next line. The third name has an
  // accented letter outside that block.
  const std::string one = base + "one-\uEF80.txt";
  const std::string two = base + "one-\uEFEE\uEFBE\uEF80.txt";
  const std::string plain = base + "plain-\u00E9.txt";
  store_.reset();
  {
    auto db = inspect();
    // The columns must go first: the inserts into versions below name no columns and give eight
    // values, which fit only once the table has shrunk from eleven columns to eight.
    std::string batch =
        "ALTER TABLE versions DROP COLUMN permission_bits;"
        "ALTER TABLE versions DROP COLUMN inode;"
        "ALTER TABLE versions DROP COLUMN status_changed_ns; PRAGMA user_version = 2;";
    int n = 0;
    for (const std::string& path : {one, two, plain}) {
      const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950" + std::to_string(n);
      // The counter moves on only here, so a file and its version share the same final digit. That
      // digit also completes the twelve-digit last group of each id.
      const std::string version = "7c9e6679-7425-40de-944b-e07fc1f9050" + std::to_string(n++);
      batch += "INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES ('" + id +
               "', '" + path +
               "', 0, '2020-01-01T00:00:00+00:00');"
               "INSERT INTO versions VALUES ('" +
               version + "', '" + id + "', '" + path +
               "', 'hash', 0, NULL, '2020-01-01T00:00:00+00:00', 0);";
    }
    ASSERT_TRUE(db.exec(batch));
  }
  open();
  EXPECT_EQ(count("PRAGMA user_version"), 5);
  auto live = list_live_paths(*store_);
  ASSERT_TRUE(live) << live.error().chain();
  // Read back as paths, the names must have the bytes they had before the migration, whatever text
  // now stands in the table.
  EXPECT_EQ(*live, (std::vector<fs::path>{path_from_bytes(one), path_from_bytes(two),
                                          path_from_bytes(plain)}));
  for (const std::string& path : {one, two, plain}) {
    SCOPED_TRACE(path);
    // The expected text comes from the same conversion that new captures would need to match, and
    // it must appear in both tables, since each version keeps its own copy of the path.
    const std::string stored = path_to_store_text(path_from_bytes(path));
    EXPECT_EQ(count("SELECT COUNT(*) FROM logical_files WHERE current_path = '" + stored + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM versions WHERE path = '" + stored + "'"), 1);
  }
}

TEST_F(StoreTest, AVersionThreeStoreKeepsItsTextsAsTheyAre) {
  // Converting a name twice would change it: this U+EF80 already stands for a single byte, and a
  // second pass would turn it into three characters.
  const std::string stored = root_.string() + "/one-\uEF80.txt";
  store_.reset();
  {
    auto db = inspect();
    ASSERT_TRUE(
        db.exec("INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES "
                "('0f8fad5b-d9cb-469f-a165-70867728950e', '" +
                stored + "', 0, '2020-01-01T00:00:00+00:00');"));
  }
  open();
  EXPECT_EQ(text("SELECT current_path FROM logical_files"), stored);
}

#ifndef _WIN32
TEST_F(StoreTest, AVersionRecordsItsFileAsItLayOnDisk) {
  const fs::path file = write_file("private.txt", "only mine");
  // Set explicitly because the mode of a new file depends on the umask. It must come before stat,
  // since changing the mode also changes the status change time.
  fs::permissions(file, fs::perms(0640));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  auto captured = capture_version(*store_, file);
  ASSERT_TRUE(captured && *captured) << (captured ? "" : captured.error().chain());
  auto versions = list_file_versions(*store_->lock(), (*captured)->logical_file_id.to_string());
  ASSERT_TRUE(versions) << versions.error().chain();
  ASSERT_EQ(versions->size(), 1u);
  const VersionRecord& stored = versions->front();
  EXPECT_EQ(stored.permission_bits, std::optional<uint32_t>(0640));
  EXPECT_EQ(stored.inode, std::optional<uint64_t>(st.st_ino));
  // Seconds are widened to 64 bits before the multiplication. For example, 2 s and 5 ns become
  // 2,000,000,005.
  EXPECT_EQ(
      stored.status_changed_ns,
      std::optional<int64_t>(int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec));
}
#else
// Windows keeps no permission bits: a read-only file is recorded as 0444. Its
// file index and change time are what the system reports for it.
TEST_F(StoreTest, AVersionRecordsItsFileAsItLayOnDisk) {
  const fs::path file = write_file("private.txt", "only mine");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto on_disk = platform::stat_path(file);
  auto captured = capture_version(*store_, file);
  // Runs before any assertion, because a failed one would return and leave the file read-only. The
  // status was read earlier, while the file was still as captured.
  fs::permissions(file, fs::perms::owner_all);  // so that the folder can be removed
  ASSERT_TRUE(on_disk) << on_disk.error().chain();
  ASSERT_TRUE(captured && *captured) << (captured ? "" : captured.error().chain());
  auto versions = list_file_versions(*store_->lock(), (*captured)->logical_file_id.to_string());
  ASSERT_TRUE(versions) << versions.error().chain();
  ASSERT_EQ(versions->size(), 1u);
  const VersionRecord& stored = versions->front();
  EXPECT_EQ(stored.permission_bits, std::optional<uint32_t>(0444));
  EXPECT_EQ(stored.inode, std::optional<uint64_t>(on_disk->inode));
  EXPECT_EQ(stored.status_changed_ns, std::optional<int64_t>(on_disk->status_changed_ns));
}
#endif

TEST_F(StoreTest, RefusesANewerSchemaAndLeavesItUntouched) {
  store_.reset();
  {
    auto db = inspect();
    // One above the supported version. The missing table is the marker: an open that created
    // tables before checking the version would bring it back.
    ASSERT_TRUE(db.exec("DROP TABLE version_chunks; PRAGMA user_version = 6;"));
  }
  // Calls open_store directly because the fixture's open treats a failure as a test failure.
  auto reopened = open_store(root_);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().outermost(), "metadata schema version 6 is newer than supported 5");
  EXPECT_EQ(count("PRAGMA user_version"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'version_chunks'"), 0);
}

TEST_F(StoreTest, OpenFailuresNameTheStepThatFailed) {
  const fs::path blocker = dir_ / "file";
  // The path is relative to src_, so this creates the blocker itself. A folder cannot be created
  // beneath a regular file.
  write_file("../file", "not a folder");
  auto under_file = open_store(blocker / "root");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().outermost(), "create Tidewell data root");
  EXPECT_EQ(under_file.error().kind(), ErrorKind::kIo);

  const fs::path odd = dir_ / "odd";
  fs::create_directories(odd);
  // Here the data root exists, so the open gets as far as the object folder and finds a regular
  // file under that name.
  write_file("../odd/objects", "in the way");
  auto no_objects = open_store(odd);
  ASSERT_FALSE(no_objects);
  EXPECT_EQ(no_objects.error().outermost(), "create object store");

  const fs::path bad_db = dir_ / "bad";
  // A folder in the place of the database lets both earlier steps succeed and leaves SQLite unable
  // to open it.
  fs::create_directories(bad_db / "metadata.sqlite3");
  auto no_db = open_store(bad_db);
  ASSERT_FALSE(no_db);
  EXPECT_EQ(no_db.error().outermost(), "open metadata database");
  EXPECT_EQ(no_db.error().kind(), ErrorKind::kSqlite);
}

// Steps of the open without a text of their own say which step failed, over
// the database they failed on.
TEST_F(StoreTest, OpenFailuresInsideTheDatabaseNameTheirStep) {
  struct Case {
    const char* name;
    fs::path root;
    std::function<void(const fs::path& database)> prepare;
    std::string chain;  // {file}: the database file
  } cases[] = {
      {"a file system without shared memory cannot log ahead", dir_ / "no-shared-memory",
       [](const fs::path&) { set_vfs_shared_memory(false); },
       "set journal_mode to WAL: SQLite kept journal mode delete (database {file})"},
      {"an index batch that meets a table of the index's name", dir_ / "clash",
       [](const fs::path& database) {
         // Tables and indexes share one set of names in SQLite, so the index cannot be created.
         // Version 1 makes the batch with that index run.
         auto db = sql::Database::open(database);
         ASSERT_TRUE(db) << db.error().chain();
         ASSERT_TRUE(
             db->exec("CREATE TABLE idx_version_chunks_hash (x); PRAGMA user_version = 1;"));
       },
       "migrate metadata schema to version 5: there is already a table named "
       "idx_version_chunks_hash (database {file})"},
  };
  // Restores shared memory when the test ends, even if an assertion returns early. The switch lies
  // outside the fixture and would otherwise affect later tests.
  struct OfferSharedMemoryAgain {
    ~OfferSharedMemoryAgain() { set_vfs_shared_memory(true); }
  } offer_again;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path database = c.root / kMetadataFileName;
    fs::create_directories(c.root);
    // The folder must exist by now, because a case may create its database there.
    c.prepare(database);
    auto opened = open_store(c.root);
    // Switched back at once so that the next case starts with shared memory.
    set_vfs_shared_memory(true);
    ASSERT_FALSE(opened);
    std::string expected = c.chain;
    // 6 is the length of "{file}".
    expected.replace(expected.find("{file}"), 6, database.string());
    EXPECT_EQ(opened.error().chain(), expected);
  }
}

TEST_F(StoreTest, HandlesOfOneRootShareOnePinTableUntilAllAreDropped) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  // Reaches root_ by a relative path with a detour through src, so the two handles agree only if
  // both spellings resolve to one root.
  auto relative = open_store(fs::path("src") / ".." / "time-engine");
  // Restored before the assertion, so that a failure does not leave the process inside a folder
  // about to be removed.
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error().chain();
  EXPECT_EQ(&(*relative)->pin_table(), &store_->pin_table());
  // A random id serves as a mark that would still be found if the old table outlived its handles.
  store_->pin_table().counts[Uuid::random_v4()] = 1;

  auto other_root = open_store(dir_ / "other");
  ASSERT_TRUE(other_root);
  EXPECT_NE(&(*other_root)->pin_table(), &store_->pin_table());

  // Both handles of this root must go. If either stayed, the reopened store would share its table
  // and still see the mark.
  relative->reset();
  store_.reset();
  open();
  EXPECT_TRUE(store_->pin_table().counts.empty());
}

}  // namespace
}  // namespace tidewell::storage::testing
