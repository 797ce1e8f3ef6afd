#include "tidewell/storage/stats.h"

#include <algorithm>

#include "connection.h"

namespace tidewell::storage {

namespace {

constexpr uint64_t kMinimumSafetyReserve = uint64_t{20} << 30;

}  // namespace

Result<StoreStats> store_stats(Store& store) {
  auto connection = store.read();
  // Read on every status poll and every admission: kept prepared. The row is
  // kept equal to the tables' counts and sums by the schema's triggers.
  TW_ASSIGN_OR_RETURN(auto stmt,
                      connection->db.cached("SELECT chunk_count, compressed_bytes, original_bytes, "
                                            "versions_total, logical_files_total FROM store_totals "
                                            "WHERE id = 1"));
  TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
  if (!row) return fail_message("no row from the store totals");
  StoreStats stats;
  TW_ASSIGN_OR_RETURN(stats.chunk_count, stmt->column_u64(0));
  TW_ASSIGN_OR_RETURN(stats.compressed_bytes, stmt->column_u64(1));
  TW_ASSIGN_OR_RETURN(stats.original_bytes, stmt->column_u64(2));
  TW_ASSIGN_OR_RETURN(stats.versions_total, stmt->column_u64(3));
  TW_ASSIGN_OR_RETURN(stats.logical_files_total, stmt->column_u64(4));
  return stats;
}

Result<uint64_t> store_change_count(Store& store) {
  auto connection = store.read();
  // The reader never writes, so every commit to the database (the writer's,
  // another process's) moves its data version.
  TW_ASSIGN_OR_RETURN(auto stmt, connection->db.cached("PRAGMA data_version"));
  TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
  if (!row) return fail_message("no row from the data version");
  return stmt->column_u64(0);
}

Result<uint64_t> store_used_bytes(Store& store) {
  TW_ASSIGN_OR_RETURN(const StoreStats stats, store_stats(store));
  return stats.compressed_bytes;
}

uint64_t compute_safety_reserve(uint64_t volume_total_bytes) {
  return std::max(volume_total_bytes / 10, kMinimumSafetyReserve);
}

}  // namespace tidewell::storage
