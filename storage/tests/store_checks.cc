/*
 * Verifies a store from three sides: its database, the bytes its versions restore to, and its
 * object files. Failures are reported through GoogleTest, so a helper that returns a value uses
 * EXPECT and carries on with what it has, while the void ones may stop early with ASSERT. Such a
 * stop ends only that helper, so expect_store_sound still runs the checks after it. The last two
 * functions prepare files and captures for tests.
 */
#include "store_checks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "connection.h"
#include "connection_lookups.h"
#include "logical_files.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/content/chunker.h"
#include "tidewell/content/compression.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/restore.h"

namespace tidewell::storage::testing {

std::vector<VersionRecord> all_versions(Store& store) {
  auto connection = store.lock();
  auto files = list_logical_files(*connection);
  EXPECT_TRUE(files) << files.error().chain();
  std::vector<VersionRecord> out;
  if (!files) return out;
  for (const auto& file : *files) {
    // A file whose versions cannot be listed is reported and left out; the others are still
    // collected.
    auto versions = list_file_versions(*connection, file.id);
    EXPECT_TRUE(versions) << versions.error().chain();
    if (versions) out.insert(out.end(), versions->begin(), versions->end());
  }
  return out;
}

void expect_database_sound(Store& store) {
  auto connection = store.lock();
  auto integrity = connection->db.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(integrity) << integrity.error().chain();
  ASSERT_TRUE(*integrity->step());
  EXPECT_EQ(*integrity->column_text(0), "ok");
  auto foreign = connection->db.prepare("PRAGMA foreign_key_check");
  ASSERT_TRUE(foreign) << foreign.error().chain();
  auto row = foreign->step();
  ASSERT_TRUE(row) << row.error().chain();
  EXPECT_FALSE(*row) << "a row breaks a foreign key";
  // Passes the database already held here, so the lock is not requested a second time.
  expect_totals_match(connection->db);
}

void expect_totals_match(sql::Database& db) {
  // The kept row against the tables themselves, in one statement so one
  // snapshot answers both.
  auto totals = db.prepare(
      "SELECT t.chunk_count = (SELECT COUNT(*) FROM chunks), "
      "t.compressed_bytes = (SELECT COALESCE(SUM(compressed_len), 0) FROM chunks), "
      "t.original_bytes = (SELECT COALESCE(SUM(original_len), 0) FROM chunks), "
      "t.versions_total = (SELECT COUNT(*) FROM versions), "
      "t.logical_files_total = (SELECT COUNT(*) FROM logical_files) "
      "FROM store_totals t WHERE t.id = 1");
  // Each column is a comparison that yields 1 when equal and 0 when not. The names below must stay
  // in the order of the SELECT, or a failure would blame the wrong figure.
  ASSERT_TRUE(totals) << totals.error().chain();
  auto found = totals->step();
  ASSERT_TRUE(found) << found.error().chain();
  ASSERT_TRUE(*found) << "the store has no totals row";
  const char* names[] = {"chunk_count", "compressed_bytes", "original_bytes", "versions_total",
                         "logical_files_total"};
  for (int column = 0; column < 5; ++column) {
    EXPECT_EQ(*totals->column_int(column), 1) << names[column] << " differs from the tables";
  }
}

size_t expect_every_version_restores(Store& store) {
  size_t restored = 0;
  // all_versions returns a finished list and has released the connection lock by the time the loop
  // body uses the store.
  for (const VersionRecord& version : all_versions(store)) {
    if (version.is_deleted) continue;
    auto bytes = preview_version_bytes(store, version.id);
    EXPECT_TRUE(bytes) << version.path << " " << version.id.to_string() << ": "
                       << bytes.error().chain();
    // A version that fails is reported but not counted, so a caller can compare the result with
    // the number it expects.
    if (!bytes) continue;
    EXPECT_EQ(bytes->size(), version.file_size);
    ++restored;
  }
  return restored;
}

void expect_objects_whole(const Store& store) {
  ZstdDecompressor decompressor;
  std::vector<uint8_t> content;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store.objects_dir())) {
    const std::string name = path_bytes(entry.path().filename());
    // Leaves out folders and the dot-prefixed temporary files, which may be incomplete.
    if (!entry.is_regular_file() || !name.ends_with(".zst") || name.starts_with(".")) continue;
    SCOPED_TRACE(entry.path().string());
    auto frame = platform::read_file(entry.path());
    ASSERT_TRUE(frame);
    auto decoded = decompressor.decompress(*frame, kMaxChunkSize, content);
    ASSERT_TRUE(decoded) << decoded.error().chain();
    // The hash is taken over the decompressed content, not over the compressed frame.
    EXPECT_EQ(blake3_hex(content) + ".zst", name);
  }
}

void expect_store_sound(Store& store) {
  expect_database_sound(store);
  expect_every_version_restores(store);
  expect_objects_whole(store);
}

VersionRecord capture_new_version(Store& store, const std::filesystem::path& path) {
  auto result = capture_version(store, path);
  // There are three outcomes: an error, success with no record because the file was unchanged, and
  // success with a record. Only the last passes.
  EXPECT_TRUE(result && *result) << path << ": " << (result ? "unchanged" : result.error().chain());
  return result && *result ? **result : VersionRecord{};
}

void overwrite_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // Truncation keeps no tail of a longer old file, and the stream closes on return, before the
  // caller captures the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tidewell::storage::testing
