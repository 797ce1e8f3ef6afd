/*
 * Builds a temporary folder holding a data root and a source folder, opens a store there, and
 * gives tests a view of the result from outside. SetUp fixes the paths before open uses root_. The
 * SQL helpers each open a new connection through inspect, so they also work while store_ is null.
 */
#include "store_fixture.h"

#include <algorithm>
#include <fstream>

#include "connection.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/storage/testing/query_count.h"

namespace tidewell::storage::testing {

void StoreTest::SetUp() {
  folder_.emplace("tidewell-store");
  dir_ = folder_->path();
  root_ = dir_ / "time-engine";
  src_ = dir_ / "src";
  fs::create_directories(src_);
  open();
}

void StoreTest::TearDown() { store_.reset(); }

void StoreTest::open(StoreOptions options) {
  // Drops the old handle first; otherwise the new one would share state with it instead of
  // starting afresh.
  store_.reset();
  auto store = open_store(root_, options);
  ASSERT_TRUE(store) << store.error().chain();
  store_ = *store;
}

fs::path StoreTest::write_file(const fs::path& relative, const std::string& text) {
  return write_file(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

// The relative path may climb out of src_: "../file" lands in dir_.
fs::path StoreTest::write_file(const fs::path& relative, const std::vector<uint8_t>& bytes) {
  // In the system's own form: a name written "a/b" is "a\\b" on Windows, as the
  // store's normalized paths are.
  const fs::path path = (src_ / relative).make_preferred();
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

sql::Database StoreTest::inspect() {
  // Writable because tests also alter the schema through this connection. With create off, a
  // missing database is an error and not a new empty file.
  auto db = sql::Database::open(root_ / kMetadataFileName, {.read_only = false, .create = false});
  EXPECT_TRUE(db) << db.error().chain();
  return std::move(*db);
}

int64_t StoreTest::count(const std::string& sql) {
  auto db = inspect();
  // Qualified because the member function of the same name hides the free one.
  return tidewell::storage::testing::count(db, sql);
}

std::string StoreTest::text(const std::string& sql) {
  auto db = inspect();
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().chain();
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  auto value = stmt->column_text(0);
  return value ? *value : std::string();
}

std::vector<std::string> StoreTest::object_files() {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / kObjectsDirName)) {
    if (entry.is_regular_file())
      out.push_back(fs::relative(entry.path(), root_ / kObjectsDirName).generic_string());
  }
  // Directory order is unspecified, so sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> StoreTest::temporary_files() {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    const std::string name = path_bytes(entry.path().filename());
    // The length test leaves out a file named just ".tmp". Results are full paths in no set order.
    if (name.size() > 4 && name.ends_with(".tmp")) out.push_back(path_bytes(entry.path()));
  }
  return out;
}

}  // namespace tidewell::storage::testing
