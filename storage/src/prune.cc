#include "tidewell/storage/prune.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_coordination.h"
#include "connection.h"
#include "retention.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/stats.h"

namespace tidewell::storage {

namespace {

// Every version with a newer row of its file that is not the file's newest
// payload, oldest first; equal times by ascending id.
constexpr const char* kSupersededQuery = R"(
SELECT v.id FROM versions v
WHERE EXISTS (
    SELECT 1 FROM versions newer
    WHERE newer.logical_file_id = v.logical_file_id
      AND (newer.captured_at > v.captured_at
           OR (newer.captured_at = v.captured_at AND newer.id > v.id))
  )
  AND NOT (
    v.is_deleted = 0 AND NOT EXISTS (
      SELECT 1 FROM versions newer_payload
      WHERE newer_payload.logical_file_id = v.logical_file_id
        AND newer_payload.is_deleted = 0
        AND (newer_payload.captured_at > v.captured_at
             OR (newer_payload.captured_at = v.captured_at AND newer_payload.id > v.id))
    )
  )
ORDER BY v.captured_at ASC, v.id ASC)";

// Call with the pin lock held.
bool is_pinned(const PinTable& pins, const Uuid& id) { return pins.counts.contains(id); }

// Every row's first column as text, read to the end before the caller acts on any.
Result<std::vector<std::string>> all_texts(sql::Database& db, std::string_view sql) {
  TW_ASSIGN_OR_RETURN(auto stmt, db.cached(sql));
  std::vector<std::string> texts;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
    if (!row) break;
    TW_ASSIGN_OR_RETURN(std::string text, stmt->column_text(0));
    texts.push_back(std::move(text));
  }
  return texts;
}

// The oldest superseded version that is not pinned and that a deletion can
// remove: deletion names a row by the lower-case form of its id, so a row whose
// stored id text is in another form would be chosen again forever. The query
// yields its rows oldest first straight from the captured_at index,
// so stopping at the first acceptable row costs about a millisecond where
// reading every superseded id of a large store costs most of a second, under
// the connection lock, for every single version pruned. The pin lock is taken
// inside the connection lock, the order every store operation keeps.
Result<std::optional<Uuid>> oldest_prunable_version(Store& store) {
  auto connection = store.lock();
  PinTable& pins = store.pin_table();
  std::lock_guard<std::mutex> pin_lock(pins.mutex);
  TW_ASSIGN_OR_RETURN(auto stmt, connection->db.cached(kSupersededQuery));
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
    if (!row) return std::optional<Uuid>();
    TW_ASSIGN_OR_RETURN(const std::string text, stmt->column_text(0));
    TW_ASSIGN_OR_RETURN(const Uuid id, Uuid::parse(text));
    if (!is_pinned(pins, id) && id.to_string() == text) return std::optional<Uuid>(id);
  }
}

}  // namespace

Result<uint64_t> delete_versions(Store& store, std::span<const Uuid> ids) {
  if (ids.empty()) return uint64_t{0};
  // Declared in lock order; on failure the transaction rolls back first, then the
  // pin lock and the connection lock are released, in that order.
  auto connection = store.lock();
  PinTable& pins = store.pin_table();
  std::unique_lock<std::mutex> pin_lock(pins.mutex);
  sql::Database& db = connection->db;
  TW_ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(db, "BEGIN DEFERRED"));
  uint64_t deleted = 0;
  {
    TW_ASSIGN_OR_RETURN(auto remove, db.cached("DELETE FROM versions WHERE id = ?1"));
    for (const Uuid& id : ids) {
      if (is_pinned(pins, id)) continue;
      remove->reset();
      TW_RETURN_IF_ERROR(remove->bind_text(1, id.to_string()));
      TW_RETURN_IF_ERROR(remove->run());
      deleted += static_cast<uint64_t>(db.changes());
    }
  }
  TW_RETURN_IF_ERROR(
      db.exec("DELETE FROM logical_files WHERE NOT EXISTS "
              "(SELECT 1 FROM versions v WHERE v.logical_file_id = logical_files.id)"));
  TW_RETURN_IF_ERROR(tx.commit());
  return deleted;
}

Result<uint64_t> collect_orphan_chunks(Store& store) {
  auto connection = store.lock();
  sql::Database& db = connection->db;
  // Immediate: no other connection can reference an orphan while its object goes.
  TW_ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(db, "BEGIN IMMEDIATE"));
  TW_ASSIGN_OR_RETURN(const std::vector<std::string> hashes,
                      all_texts(db,
                                "SELECT c.hash FROM chunks c LEFT JOIN version_chunks vc "
                                "ON vc.chunk_hash = c.hash WHERE vc.chunk_hash IS NULL"));
  uint64_t collected = 0;
  {
    TW_ASSIGN_OR_RETURN(auto remove, db.cached("DELETE FROM chunks WHERE hash = ?1"));
    PendingObjects& pending = store.capture_coordination().pending;
    for (const std::string& hash : hashes) {
      // A capture in progress may have found this orphan and reuse it: its row
      // and object stay until a later collection finds them unreferenced still.
      auto pending_guard = pending.lock();
      if (pending.contains_locked(hash)) continue;
      const std::filesystem::path object = object_path(store, hash);
      if (auto removed = platform::remove_file(object);
          !removed && !removed.error().is_io(ENOENT)) {
        return fail(std::move(removed.error()).context("remove object " + path_display(object)));
      }
      remove->reset();
      TW_RETURN_IF_ERROR(remove->bind_text(1, hash));
      TW_RETURN_IF_ERROR(remove->run());
      collected += static_cast<uint64_t>(db.changes());
    }
  }
  TW_RETURN_IF_ERROR(tx.commit());
  return collected;
}

Result<uint64_t> apply_retention(Store& store, UtcTime now) {
  TW_ASSIGN_OR_RETURN(const std::vector<Uuid> candidates, retention_candidates(store, now));
  TW_ASSIGN_OR_RETURN(const uint64_t deleted, delete_versions(store, candidates));
  TW_RETURN_IF_ERROR(collect_orphan_chunks(store));
  return deleted;
}

Result<uint64_t> prune_for_space(Store& store, uint64_t target_bytes) {
  uint64_t pruned = 0;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const uint64_t used, store_used_bytes(store));
    if (used <= target_bytes) return pruned;
    TW_ASSIGN_OR_RETURN(const std::optional<Uuid> chosen, oldest_prunable_version(store));
    if (!chosen) return pruned;

    // Pinned or deleted by someone else meanwhile, it removes nothing; the next
    // query passes over it while the pin lasts, or no longer finds it.
    TW_ASSIGN_OR_RETURN(const uint64_t deleted, delete_versions(store, std::span(&*chosen, 1)));
    if (deleted == 1) ++pruned;
    TW_RETURN_IF_ERROR(collect_orphan_chunks(store));
  }
}

}  // namespace tidewell::storage
