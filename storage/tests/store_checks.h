// Checks that must hold for any store, whatever happened to it (a crash, a full
// disk): the database is consistent, every stored version restores verified,
// and every object file in place is whole. Also the small steps the store's
// tests share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "sqlite.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage::testing {

// Every version of every logical file, deletion markers included.
std::vector<VersionRecord> all_versions(Store& store);

// PRAGMA integrity_check says "ok", PRAGMA foreign_key_check finds nothing, and
// the kept totals equal the tables' counts and sums.
void expect_database_sound(Store& store);

// The kept totals row equals the tables' counts and sums, read through db.
void expect_totals_match(sql::Database& db);

// Every version that is not a deletion marker restores with all its checks.
// Returns how many did.
size_t expect_every_version_restores(Store& store);

// Every object file (not temporary) decompresses to content whose hash is its
// name: no reader can ever find a partial object.
void expect_objects_whole(const Store& store);

// All three.
void expect_store_sound(Store& store);

// Captures path, expecting a new version (an empty record otherwise).
VersionRecord capture_new_version(Store& store, const std::filesystem::path& path);

// Replaces the file's content (created if missing).
void overwrite_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace tidewell::storage::testing
