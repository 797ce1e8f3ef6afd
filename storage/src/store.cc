#include "tidewell/storage/store.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "capture_coordination.h"
#include "capture_scratch.h"
#include "capture_slots.h"
#include "connection.h"
#include "lost_index.h"
#include "root_registry.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/paths.h"
#include "tidewell/platform/use_lock.h"
#include "tidewell/storage/object_temporaries.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {

Connection::Connection() : scratch(std::make_unique<CaptureScratch>()) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

StoreOptions::StoreOptions() : fold_case(platform::paths_fold_case()) {}

Store::Store(fs::path objects_dir, std::shared_ptr<PinTable> pin_table,
             std::shared_ptr<CaptureCoordination> coordination, Connection connection,
             Connection reader, std::optional<std::string> recovery_note,
             std::optional<platform::UseLock> use_lock, Log log)
    : objects_dir_(std::move(objects_dir)),
      pin_table_(std::move(pin_table)),
      recovery_note_(std::move(recovery_note)),
      log_(std::move(log)),
      coordination_(std::move(coordination)),
      capture_slots_(
          std::make_unique<CaptureSlots>(objects_dir_.parent_path() / kMetadataFileName)),
      connection_(std::make_unique<Connection>(std::move(connection))),
      reader_(std::make_unique<Connection>(std::move(reader))),
      use_lock_(std::move(use_lock)) {}

Store::~Store() = default;

LockedConnection Store::lock() { return LockedConnection(connection_mutex_, *connection_); }

LockedConnection Store::read() { return LockedConnection(reader_mutex_, *reader_); }

namespace {

// Readers of other processes read the store while it writes only in
// write-ahead logging. SQLite answers the mode the database is in after the
// assignment and keeps the old one, without an error, where it cannot log ahead
// (a file system without shared memory for the log's index).
Status use_write_ahead_log(sql::Database& db) {
  // Turning a new database to write-ahead logging reads its header and then
  // writes it; SQLite refuses that upgrade at once, without waiting, when
  // another connection does the same meanwhile.
  TW_ASSIGN_OR_RETURN(const std::string mode, db.query_text_waiting("PRAGMA journal_mode = WAL"));
  if (mode != "wal")
    return fail(db.naming_file(Error::message("SQLite kept journal mode " + mode)));
  return {};
}

}  // namespace

std::shared_ptr<PinTable> pin_table_for_root(const fs::path& canonical_root) {
  static RootRegistry<PinTable> registry;
  return registry.get(canonical_root);
}

namespace {

// The step's own text stays the outermost one; the path it failed on goes
// beneath it.
Status named(Status status, const char* operation, const fs::path& path) {
  if (status) return status;
  return fail(std::move(status).error().context(std::string(operation) + " " + path_display(path)));
}

// open_store's database steps, on the data root as the caller passed it.
// on_new_database as migrate_schema takes it.
Result<Connection> open_index(const fs::path& data_root, const StoreOptions& options,
                              const std::function<Status()>& on_new_database) {
  Connection connection;
  connection.fold_case = options.fold_case;
  // The busy timeout is in force from the first statement on: several
  // processes opening one data root at once meet each other's locks in the
  // pragmas and the schema migration already.
  TW_ASSIGN_OR_RETURN_CTX(
      connection.db,
      sql::Database::open(data_root / kMetadataFileName, {.busy_timeout = options.busy_timeout}),
      "open metadata database");
  sql::Database& db = connection.db;
  TW_RETURN_IF_ERROR_CTX(use_write_ahead_log(db), "set journal_mode to WAL");
  TW_RETURN_IF_ERROR_CTX(db.exec("PRAGMA synchronous = FULL"), "set synchronous to FULL");
  TW_RETURN_IF_ERROR_CTX(db.exec("PRAGMA foreign_keys = ON"), "set foreign_keys to ON");
  // Every capture looks up its path and its chunks; with the default 2 MiB page
  // cache a store of some ten thousand files rereads its indexes from the file
  // on every lookup.
  TW_RETURN_IF_ERROR_CTX(db.exec("PRAGMA cache_size = -32768"), "set cache_size to 32 MiB");
  // The first connection of a store finds the log of the last session whole,
  // already copied into the database but not known to be; a write would append
  // to it. Copying it (again) lets the next write start the log over in the
  // space it already has, so a store on a full disk can still be pruned. Best
  // effort: it needs no room and fails harmlessly.
  (void)db.checkpoint_passive();
  TW_RETURN_IF_ERROR(migrate_schema(db, on_new_database));
  return connection;
}

}  // namespace

Result<std::shared_ptr<Store>> open_store(const fs::path& data_root, StoreOptions options) {
  TW_RETURN_IF_ERROR_CTX(named(platform::create_directories(data_root), "create", data_root),
                         "create Tidewell data root");
  TW_ASSIGN_OR_RETURN_CTX(const fs::path canonical, platform::canonicalize(data_root),
                          "canonicalize Tidewell data root");
  fs::path objects_dir = data_root / kObjectsDirName;
  TW_RETURN_IF_ERROR_CTX(named(platform::create_directories(objects_dir), "create", objects_dir),
                         "create object store");

  // Alone on the store, nothing can be writing a temporary: any there is a
  // crashed writer's. The sweep is best effort; a file it misses goes with the
  // maintenance pass's hourly one.
  TW_ASSIGN_OR_RETURN(platform::UseLock use_lock,
                      platform::UseLock::take(data_root / kUseLockFileName));
  if (use_lock.alone()) {
    (void)remove_object_temporaries(objects_dir);
    TW_RETURN_IF_ERROR(use_lock.share());
  }

  // Never a new, empty index over the versions of an earlier one: they are set
  // aside first, untouched, and the store says so.
  std::optional<fs::path> aside;
  std::optional<std::string> note;
  if (companions_without_database(data_root)) {
    TW_ASSIGN_OR_RETURN(aside, set_aside(data_root, companion_names()));
  }
  const auto on_new_database = [&]() -> Status {
    TW_ASSIGN_OR_RETURN(const bool held, holds_entries(objects_dir));
    if (!held && !aside) return {};
    if (held) {
      TW_ASSIGN_OR_RETURN(aside, set_aside(data_root, {kObjectsDirName}, aside));
      TW_RETURN_IF_ERROR_CTX(platform::create_directories(objects_dir), "create object store");
    }
    note = lost_index_note(*aside);
    return {};
  };

  TW_ASSIGN_OR_RETURN(Connection connection, open_index(data_root, options, on_new_database));

  // Opened after the migration, so it never sees an older schema. In
  // write-ahead logging its reads take a snapshot of the last commit and do not
  // wait for the writing connection's transaction.
  Connection reader;
  reader.fold_case = options.fold_case;
  TW_ASSIGN_OR_RETURN_CTX(
      reader.db,
      sql::Database::open(data_root / kMetadataFileName,
                          {.create = false, .busy_timeout = options.busy_timeout}),
      "open metadata database for reading");
  TW_RETURN_IF_ERROR_CTX(reader.db.exec("PRAGMA query_only = ON"), "set query_only to ON");

  return std::make_shared<Store>(std::move(objects_dir), pin_table_for_root(canonical),
                                 capture_coordination_for_root(canonical), std::move(connection),
                                 std::move(reader), std::move(note), std::move(use_lock),
                                 std::move(options.log));
}

}  // namespace tidewell::storage
