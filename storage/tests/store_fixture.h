// A store in a fresh temporary data root, with helpers to write source files and
// to inspect the database through a second connection.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "sqlite.h"
#include "test_bytes.h"
#include "tidewell/platform/testing/temp_folder.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage::testing {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens (or reopens) the store at root_.
  void open(StoreOptions options = {});

  // Returns the file's path with the system's own separators.
  fs::path write_file(const fs::path& relative, const std::string& text);
  fs::path write_file(const fs::path& relative, const std::vector<uint8_t>& bytes);

  // A separate connection for inspection (never the store's own).
  sql::Database inspect();
  int64_t count(const std::string& sql);
  std::string text(const std::string& sql);

  // Every regular file under objects/, relative names sorted.
  std::vector<std::string> object_files();
  // Temporary files (".*.tmp") anywhere under the data root.
  std::vector<std::string> temporary_files();

  // The database file as SQLite names it in its errors.
  std::string database_file() const { return (root_ / kMetadataFileName).string(); }

  // Each SetUp starts a fresh one (a test may run it again for a fresh store).
  std::optional<platform::testing::TempFolder> folder_;
  fs::path dir_;   // per-test folder
  fs::path root_;  // data root
  fs::path src_;   // source files
  std::shared_ptr<Store> store_;
};

}  // namespace tidewell::storage::testing
