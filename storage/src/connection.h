// The store's database connection and the process-wide pin tables: what the
// store's own routines use under the connection lock. Not part of the public
// interface; tests and benchmarks reach it through the private include folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sqlite.h"
#include "tidewell/common/result.h"
#include "tidewell/common/uuid.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

// Pin counts of the versions being restored, shared by every Store of one data
// root in the process. Thinning and pruning skip pinned versions.
struct PinTable {
  std::mutex mutex;  // the pin lock
  std::map<Uuid, uint64_t> counts;
};

// Buffers reused by every capture on one connection, so that capturing many small
// files costs no allocation per file. Defined privately.
struct CaptureScratch;

// The store's connection and what travels with it under the connection lock.
struct Connection {
  sql::Database db;
  // Whether path lookups also match paths that differ in ASCII letter case.
  bool fold_case = false;
  std::unique_ptr<CaptureScratch> scratch;

  Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();
};

inline constexpr int64_t kSchemaVersion = 5;

// Brings a freshly opened database to the current schema in one immediate
// transaction; refuses a database of a newer schema and leaves it untouched.
// on_new_database, when given, runs inside that transaction (so under the write
// lock, where no other process can be creating or filling the store) when the
// database has no schema yet; its failure fails the migration.
Status migrate_schema(sql::Database& db, const std::function<Status()>& on_new_database = nullptr);

// The process-wide pin table of a canonical data root (get or create).
std::shared_ptr<PinTable> pin_table_for_root(const fs::path& canonical_root);

}  // namespace tidewell::storage
