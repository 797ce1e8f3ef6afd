// What the store's failures say: each names what it failed on, the database
// file, the object or the version, under the store's own outermost text where it
// has one. (The texts of damaged objects are tabled with the restore tests.)
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>

#include "store_checks.h"
#include "store_fixture.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/restore.h"

namespace tidewell::storage::testing {
namespace {

// The file operation hook is process-wide, so teardown clears it for every test, including one
// that stopped early with its hook still installed.
class ErrorTextTest : public StoreTest {
 protected:
  void TearDown() override {
    // This comes first so that the base class's own cleanup cannot run into an injected failure.
    platform::set_file_op_hook(nullptr);
    StoreTest::TearDown();
  }
};

// Temporary names hold a new UUID each time.
std::string without_temporary_ids(const std::string& text) {
  // The pattern takes only the final dot, a lower-case UUID and ".tmp", so "<hash>.zst.<uuid>.tmp"
  // becomes "<hash>.zst.{uuid}.tmp" and the hash stays comparable.
  static const std::regex temporary_id(
      R"(\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.tmp)");
  return std::regex_replace(text, temporary_id, ".{uuid}.tmp");
}

TEST_F(ErrorTextTest, EveryFailureNamesWhatItFailedOn) {
  const std::string database = database_file();
  const std::vector<uint8_t> content = random_bytes(1000, 5);
  const std::string hash = blake3_hex(content);
  const fs::path object = object_path(*store_, hash);
  const fs::path prefix = object.parent_path();
  const fs::path file = write_file("one.bin", content);

  // The expected chains are built with the table, before a case runs; each failure is provoked
  // only when its function is called. The cases share one store, so each must undo what it did to
  // it, except the last.
  struct Case {
    const char* name;
    std::function<Error()> fail;
    std::string chain;
  } cases[] = {
      {"an object folder that refuses new files",
       [&] {
         // Only exclusive creation fails; returning 0 lets other operations through, so the
         // capture gets as far as its first temporary file.
         platform::set_file_op_hook([](platform::FileOp op, const fs::path&) {
           return op == platform::FileOp::kCreateExclusive ? EACCES : 0;
         });
         auto captured = capture_version(*store_, file);
         platform::set_file_op_hook(nullptr);
         // A fatal assertion cannot be used in a function that returns a value. If the capture
         // succeeds, the stand-by message gives a chain that cannot match, and no error is read
         // from a successful result.
         EXPECT_FALSE(captured);
         return captured ? Error::message("captured") : captured.error();
       },
       "create " + (prefix / ("." + hash + ".zst.{uuid}.tmp")).string() +
           ": Permission denied (os error 13)"},
      {"a prefix folder that is a file",
       [&] {
         // An empty file takes the folder's place, so creating anything beneath it gives ENOTDIR.
         // It is removed afterwards to leave the path free.
         fs::remove_all(prefix);
         overwrite_file(prefix, {});
         auto captured = capture_version(*store_, file);
         fs::remove(prefix);
         EXPECT_FALSE(captured);
         return captured ? Error::message("captured") : captured.error();
       },
       "create object folder " + prefix.string() + ": Not a directory (os error 20)"},
      {"a version id the store does not hold",
       [&] {
         // The id is well formed, so parsing yields a value and the failure comes from the lookup.
         auto restored =
             preview_version_bytes(*store_, *Uuid::parse("0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f"));
         EXPECT_FALSE(restored);
         return restored ? Error::message("restored") : restored.error();
       },
       "version 0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f not found: query returned no rows (database " +
           database + ")"},
      // Last: it leaves the data root without a usable database.
      {"a database file that is not one",
       [&] {
         // The store closes before its files are replaced, so no open connection still works on
         // the old ones.
         store_.reset();
         // The log and its index go too: SQLite must judge the new main file alone, without a
         // leftover log beside it.
         for (const char* suffix : {"", "-wal", "-shm"}) {
           fs::remove(root_ / (std::string(kMetadataFileName) + suffix));
         }
         // A run of 'x' has no SQLite header, so the first statement that needs the file's
         // contents fails.
         overwrite_file(root_ / kMetadataFileName, std::vector<uint8_t>(8192, 'x'));
         auto opened = open_store(root_);
         EXPECT_FALSE(opened);
         return opened ? Error::message("opened") : opened.error();
       },
       "set journal_mode to WAL: file is not a database (database " + database + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_temporary_ids(c.fail().chain()), c.chain);
  }
}

// A row whose value has the wrong type names the database and the column.
TEST_F(ErrorTextTest, AStoredValueOfTheWrongTypeNamesTheDatabaseAndTheColumn) {
  const VersionRecord version = capture_new_version(*store_, write_file("a.bin", "content"));
  auto db = inspect();
  // SQLite cannot convert 'big' to a number and keeps it as text, even in an integer column, so
  // the bad value reaches the reader.
  ASSERT_TRUE(db.exec("UPDATE versions SET file_size = 'big'"));
  auto restored = preview_version_bytes(*store_, version.id);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().chain(), "version " + version.id.to_string() +
                                          " not found: invalid column type TEXT at index 0 "
                                          "(file_size), expected INTEGER (database " +
                                          database_file() + ")");
}

}  // namespace
}  // namespace tidewell::storage::testing
