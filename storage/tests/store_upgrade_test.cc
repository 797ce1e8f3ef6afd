// Stores written by earlier builds, or rebuilt by hand, opened by this one: each
// must come up at the current schema with every version it held still
// readable, its objects where they were, each name under one text, and its
// counts right. A database that is not a store's is refused and left as it is.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection.h"
#include "store_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/restore.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage::testing {
namespace {

// The schema changes that take a current database back to an older version.
constexpr const char* kToVersionThree = R"sql(
DROP TRIGGER store_totals_chunk_insert; DROP TRIGGER store_totals_chunk_update;
DROP TRIGGER store_totals_chunk_delete; DROP TRIGGER store_totals_version_insert;
DROP TRIGGER store_totals_version_delete; DROP TRIGGER store_totals_file_insert;
DROP TRIGGER store_totals_file_delete; DROP TABLE store_totals;
)sql";
constexpr const char* kToVersionTwo = R"sql(
ALTER TABLE versions DROP COLUMN permission_bits; ALTER TABLE versions DROP COLUMN inode;
ALTER TABLE versions DROP COLUMN status_changed_ns;
)sql";
constexpr const char* kToVersionOne =
    "DROP INDEX idx_version_chunks_hash; DROP INDEX idx_versions_captured_at;";

// The parts joined, by append: GCC 12 takes a chain of "+" on strings for an
// overflow when it inlines it.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

void exec(sql::Database& db, const std::string& batch) {
  auto done = db.exec(batch);
  ASSERT_TRUE(done) << done.error().chain();
}

// What sqlite3's ".dump" and a reload into a new file make of a database: every
// table with its rows, then its indexes and triggers, each from its own
// statement; what lived only in the file's header, user_version among it, is
// lost.
void dump_and_reload(const fs::path& database) {
  const fs::path reloaded = database.string() + ".reloaded";
  {
    auto db = sql::Database::open(reloaded);
    ASSERT_TRUE(db) << db.error().chain();
    exec(*db, "ATTACH DATABASE '" + database.string() + "' AS dumped");
    struct Entry {
      std::string type, name, sql;
    };
    std::vector<Entry> entries;
    auto listed = db->prepare(
        "SELECT type, name, sql FROM dumped.sqlite_master WHERE sql IS NOT NULL AND name NOT "
        "LIKE 'sqlite_%' ORDER BY type <> 'table', rowid");
    ASSERT_TRUE(listed) << listed.error().chain();
    while (*listed->step()) {
      entries.push_back(
          {*listed->column_text(0), *listed->column_text(1), *listed->column_text(2)});
    }
    for (const Entry& entry : entries) {
      exec(*db, entry.sql);
      if (entry.type == "table") {
        exec(*db, "INSERT INTO main." + entry.name + " SELECT * FROM dumped." + entry.name);
      }
    }
    exec(*db, "DETACH DATABASE dumped");
  }
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
  fs::rename(reloaded, database);
}

struct UpgradeCase {
  const char* name;
  // Run on the closed store's database to make it what an earlier build or a
  // repair by hand left.
  std::function<void(const fs::path& database)> make_old;
  // Whether the database keeps the names' texts of the current build: older
  // ones wrote a name holding a character of U+EF80..U+EFFF as that character.
  bool current_texts = true;
};

class StoreUpgradeTest : public StoreTest {
 protected:
  struct Captured {
    fs::path path;
    std::string content;
    Uuid version;
  };

  // Files whose names are kept as they are, as their own bytes, and, on Linux,
  // with a byte that is not UTF-8 (whose older text no build can tell apart
  // from a character of the block, so only current texts carry one).
  void capture_files([[maybe_unused]] bool byte_name) {
    std::string big(700000, 'b');
    big.append("end");
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("plain.txt", "plain");
    files.emplace_back("big.bin", std::move(big));
    files.emplace_back("accent-\u00E9.txt", "accented");
#ifndef _WIN32
    // The byte block is the Linux store's mapping of names that are not UTF-8.
    files.emplace_back("block-\uEF80.txt", "a character of the block");
    if (byte_name) files.push_back({"byte-\xFF.txt", "a byte that is not UTF-8"});
#endif
    for (const auto& [name, content] : files) {
      const fs::path file = write_file(path_from_bytes(name), content);
      auto captured = capture_version(*store_, file);
      ASSERT_TRUE(captured && *captured) << (captured ? "" : captured.error().chain());
      captured_.push_back({file, content, (*captured)->id});
    }
  }

  std::vector<Captured> captured_;
};

TEST_F(StoreUpgradeTest, AnOlderOrRebuiltStoreKeepsEveryVersionReadableUnderOneName) {
  const UpgradeCase cases[] = {
      {"a version-one store",
       [](const fs::path& db) {
         auto opened = sql::Database::open(db);
         exec(*opened,
              joined({kToVersionThree, kToVersionTwo, kToVersionOne, "PRAGMA user_version = 1;"}));
       },
       false},
      {"a version-two store",
       [](const fs::path& db) {
         auto opened = sql::Database::open(db);
         exec(*opened, joined({kToVersionThree, kToVersionTwo, "PRAGMA user_version = 2;"}));
       },
       false},
      {"a version-three store",
       [](const fs::path& db) {
         auto opened = sql::Database::open(db);
         exec(*opened, joined({kToVersionThree, "PRAGMA user_version = 3;"}));
       }},
      {"a current store dumped and reloaded", [](const fs::path& db) { dump_and_reload(db); }},
      {"a version-three store dumped and reloaded",
       [](const fs::path& db) {
         {
           auto opened = sql::Database::open(db);
           exec(*opened, kToVersionThree);
         }
         dump_and_reload(db);
       }},
      {"a version-two store dumped and reloaded",
       [](const fs::path& db) {
         {
           auto opened = sql::Database::open(db);
           exec(*opened, joined({kToVersionThree, kToVersionTwo}));
         }
         dump_and_reload(db);
       },
       false},
      {"a current store dumped and reloaded, with an index of someone else's",
       [](const fs::path& db) {
         {
           auto opened = sql::Database::open(db);
           exec(*opened, "CREATE INDEX someone_elses ON versions(path, is_deleted)");
         }
         dump_and_reload(db);
       }},
  };
  for (const UpgradeCase& c : cases) {
    SCOPED_TRACE(c.name);
    store_.reset();
    captured_.clear();
    fs::remove_all(root_);
    fs::remove_all(src_);
    open();
    capture_files(c.current_texts);
    if (HasFatalFailure()) return;
    const std::vector<std::string> objects = object_files();
    store_.reset();
    c.make_old(root_ / kMetadataFileName);
    if (HasFatalFailure()) return;
#ifndef _WIN32
    if (!c.current_texts) {
      // Builds before version 3 kept a well-formed name as it was.
      auto db = inspect();
      const std::string current = path_to_store_text("block-\uEF80.txt");
      exec(db, joined({"UPDATE logical_files SET current_path = replace(current_path, '", current,
                       "', 'block-\uEF80.txt'); UPDATE versions SET path = replace(path, '",
                       current, "', 'block-\uEF80.txt');"}));
    }
#endif

    auto reopened = open_store(root_);
    ASSERT_TRUE(reopened) << reopened.error().chain();
    store_ = *reopened;
    EXPECT_EQ(count("PRAGMA user_version"), kSchemaVersion);
    EXPECT_FALSE(store_->recovery_note()) << *store_->recovery_note();
    EXPECT_FALSE(fs::exists(root_ / "set-aside-1"));
    EXPECT_EQ(object_files(), objects);
    auto live = list_live_paths(*store_);
    ASSERT_TRUE(live) << live.error().chain();
    EXPECT_EQ(live->size(), captured_.size());
    for (const Captured& file : captured_) {
      SCOPED_TRACE(path_bytes(file.path));
      const std::string text = path_to_store_text(file.path);
      EXPECT_EQ(
          count(joined({"SELECT COUNT(*) FROM logical_files WHERE current_path = '", text, "'"})),
          1);
      EXPECT_EQ(count(joined({"SELECT COUNT(*) FROM versions WHERE path = '", text, "'"})), 1);
      auto bytes = preview_version_bytes(*store_, file.version);
      ASSERT_TRUE(bytes) << bytes.error().chain();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), file.content);
    }
    EXPECT_EQ(count("SELECT versions_total FROM store_totals"),
              count("SELECT COUNT(*) FROM versions"));
    EXPECT_EQ(count("SELECT chunk_count FROM store_totals"), count("SELECT COUNT(*) FROM chunks"));
    EXPECT_EQ(count("SELECT compressed_bytes FROM store_totals"),
              count("SELECT SUM(compressed_len) FROM chunks"));
    EXPECT_EQ(count("SELECT logical_files_total FROM store_totals"),
              count("SELECT COUNT(*) FROM logical_files"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_version_chunks_hash', "
                    "'idx_versions_captured_at', 'store_totals_chunk_insert')"),
              3);
  }
}

// A database that holds tables, but not those of a store, or a store's table
// without a column it always had: no build of the store wrote it. Opening it
// fails with what is wrong, and nothing in it or beside it changes.
TEST_F(StoreUpgradeTest, ADatabaseThatIsNoStoresIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    const char* batch;
    std::string error;
  };
  const Case cases[] = {
      {"another program's tables", "CREATE TABLE notes (id INTEGER, body TEXT)",
       "metadata schema not recognised: table logical_files is missing"},
      {"a store's table with a column missing",
       "ALTER TABLE versions DROP COLUMN modified_at; PRAGMA user_version = 0",
       "metadata schema not recognised: table versions has no column modified_at"},
      {"the totals without their counts, stamped current",
       "DROP TABLE store_totals; CREATE TABLE store_totals (id INTEGER PRIMARY KEY)",
       "metadata schema not recognised: table store_totals has no column chunk_count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.reset();
    fs::remove_all(root_);
    if (std::string(c.name) == "another program's tables") {
      fs::create_directories(root_ / kObjectsDirName);
      auto created = sql::Database::open(root_ / kMetadataFileName);
      ASSERT_TRUE(created) << created.error().chain();
    } else {
      open();
      write_file("kept.txt", "kept");
      ASSERT_TRUE(capture_version(*store_, src_ / "kept.txt"));
      store_.reset();
    }
    {
      auto db = inspect();
      exec(db, c.batch);
    }
    const std::vector<std::string> objects = object_files();
    const std::string schema = text("SELECT group_concat(sql, ';') FROM sqlite_master");
    const int64_t stamp = count("PRAGMA user_version");

    auto opened = open_store(root_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().chain(), c.error);
    EXPECT_EQ(text("SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
    EXPECT_EQ(count("PRAGMA user_version"), stamp);
    EXPECT_EQ(object_files(), objects);
    EXPECT_FALSE(fs::exists(root_ / "set-aside-1"));
  }
}

}  // namespace
}  // namespace tidewell::storage::testing
