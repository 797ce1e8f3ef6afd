/*
 * Keeps versions from being deleted while in use, by counting pins per version id in a table the
 * store shares with its pins. delete_versions reads the table under the same mutex and skips the
 * ids counted there. A VersionPin owns one count and gives it back when destroyed, assigned over
 * or unpinned.
 */
#include "tidewell/storage/pins.h"

#include <string>
#include <utility>

#include "connection.h"
#include "pin_count.h"
#include "version_row.h"

namespace tidewell::storage {

// The moved-from pin keeps its id but is left with a null table, which unpin_version takes as
// nothing to release.
VersionPin::VersionPin(VersionPin&& other) noexcept
    : table_(std::move(other.table_)), version_id_(other.version_id_) {}

VersionPin& VersionPin::operator=(VersionPin&& other) noexcept {
  if (this != &other) {
    unpin_version(*this);
    table_ = std::move(other.table_);
    version_id_ = other.version_id_;
  }
  return *this;
}

VersionPin::~VersionPin() { unpin_version(*this); }

VersionPin count_pin(Store& store, const Uuid& version_id) {
  PinTable& table = store.pin_table();
  std::lock_guard pin_lock(table.mutex);
  ++table.counts[version_id];
  return VersionPin(store.shared_pin_table(), version_id);
}

Result<VersionPin> pin_version(Store& store, const Uuid& version_id) {
  // Counted first: a deletion that committed before the count is seen by the
  // lookup below, one that comes after it skips the version.
  VersionPin pin = count_pin(store, version_id);
  // count_pin has let go of the pin lock by now; deletion takes the connection lock before the pin
  // lock, and holding the pin lock here would reverse that order.
  auto connection = store.read();
  TW_ASSIGN_OR_RETURN(
      const bool is_deleted,
      read_version_row(*connection, "SELECT is_deleted FROM versions WHERE id = ?1",
                       version_id.to_string(), [](const sql::Statement& row) -> Result<bool> {
                         TW_ASSIGN_OR_RETURN(const int64_t deleted, row.column_int(0));
                         return deleted != 0;
                       }));
  // On this and the failed returns above, the destructor of the local pin takes the count back.
  if (is_deleted) {
    return fail(Error::message("version " + version_id.to_string())
                    .context("cannot pin a deletion marker"));
  }
  return pin;
}

void unpin_version(VersionPin& pin) {
  // Emptied first, so a second call or the later destructor cannot lower the count twice.
  const std::shared_ptr<PinTable> table = std::exchange(pin.table_, nullptr);
  if (!table) return;
  std::lock_guard lock(table->mutex);
  if (auto it = table->counts.find(pin.version_id_); it != table->counts.end()) {
    if (--it->second == 0) table->counts.erase(it);
  }
}

bool is_version_pinned(const Store& store, const Uuid& version_id) {
  PinTable& table = store.pin_table();
  std::lock_guard lock(table.mutex);
  return table.counts.contains(version_id);
}

}  // namespace tidewell::storage
