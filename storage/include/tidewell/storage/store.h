// The version store handle: one data root with its metadata database and object
// folder. A Store is shared (std::shared_ptr) by every thread that uses it; its
// writing connection sits behind the connection lock, taken with lock(). A second,
// query-only connection sits behind the reader lock, taken with read(): it sees
// the last committed state and never waits for a capture. Neither lock is
// re-entrant: routines that take a Connection& run inside the caller's hold.
// The connection and the pin table are defined privately (the store's src/).
// Lock order: the connection lock before a pin table's lock, never the reverse;
// the reader lock is never held while another store lock is taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tidewell/common/log.h"
#include "tidewell/common/result.h"
#include "tidewell/platform/use_lock.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

struct Connection;
struct PinTable;
struct CaptureCoordination;
class CaptureSlots;

struct StoreOptions {
  // Defaults to whether the platform's file systems ignore letter case.
  bool fold_case;
  // How long a statement waits for a database that another connection holds
  // locked before it fails with the store reported busy.
  std::chrono::milliseconds busy_timeout{std::chrono::seconds(30)};
  // Where the store's own threads (capture helpers, chunk workers) report an
  // end nobody else would hear of.
  Log log;
  StoreOptions();
};

class Store;

// A hold of one connection's lock; the connection is usable while it lives.
class LockedConnection {
 public:
  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_; }

 private:
  friend class Store;
  LockedConnection(std::mutex& mutex, Connection& connection)
      : lock_(mutex), connection_(&connection) {}
  std::unique_lock<std::mutex> lock_;
  Connection* connection_;
};

class Store {
 public:
  Store(fs::path objects_dir, std::shared_ptr<PinTable> pin_table,
        std::shared_ptr<CaptureCoordination> coordination, Connection connection, Connection reader,
        std::optional<std::string> recovery_note = std::nullopt,
        std::optional<platform::UseLock> use_lock = std::nullopt, Log log = Log());
  Store(const Store&) = delete;
  ~Store();
  Store& operator=(const Store&) = delete;

  // The data root as the caller passed it, joined with "objects".
  const fs::path& objects_dir() const { return objects_dir_; }
  PinTable& pin_table() const { return *pin_table_; }
  const std::shared_ptr<PinTable>& shared_pin_table() const { return pin_table_; }
  // What captures on this data root share outside the connection lock.
  CaptureCoordination& capture_coordination() const { return *coordination_; }
  CaptureSlots& capture_slots() const { return *capture_slots_; }

  // Takes the connection lock; blocks while another operation (a capture) runs.
  LockedConnection lock();
  // Takes the reader lock: held only by other reads, which are short. Statements
  // on this connection cannot write.
  LockedConnection read();

  // Set when open_store found the index missing over an earlier store and set
  // that store aside: a sentence for the user naming where it
  // went. Fixed for the handle's life.
  const std::optional<std::string>& recovery_note() const { return recovery_note_; }
  // The log of the store's options; the threads that work for the store write to it.
  const Log& log() const { return log_; }

 private:
  fs::path objects_dir_;
  std::shared_ptr<PinTable> pin_table_;
  std::optional<std::string> recovery_note_;
  Log log_;
  std::shared_ptr<CaptureCoordination> coordination_;
  std::unique_ptr<CaptureSlots> capture_slots_;
  std::mutex connection_mutex_;
  std::unique_ptr<Connection> connection_;
  std::mutex reader_mutex_;
  std::unique_ptr<Connection> reader_;
  // Held shared for the handle's life: another process that opens the store
  // meanwhile knows it is not alone.
  std::optional<platform::UseLock> use_lock_;
};

inline constexpr const char* kMetadataFileName = "metadata.sqlite3";
inline constexpr const char* kObjectsDirName = "objects";
// The lock file every open store of the data root holds (platform::UseLock).
inline constexpr const char* kUseLockFileName = "store.lock";

// Opens or creates the store at data_root: the folder, "objects", and
// "metadata.sqlite3" brought to the current schema. A new database is never
// made in silence over the object files (or the log) of a lost one: they go to
// "set-aside-N", untouched, a new store starts, and recovery_note says so. When
// no other handle, in this process or another, has the store open, the object
// temporaries a crashed writer left are removed first (object_temporaries.h).
Result<std::shared_ptr<Store>> open_store(const fs::path& data_root, StoreOptions options = {});

}  // namespace tidewell::storage
