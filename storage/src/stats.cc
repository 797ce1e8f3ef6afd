#include "tidewell/storage/stats.h"

#include <algorithm>

#include "connection.h"

namespace tidewell::storage {

namespace {

constexpr uint64_t kMinimumSafetyReserve = uint64_t{20} << 30;

Result<uint64_t> single_count(sql::Database& db, const char* sql) {
  TW_ASSIGN_OR_RETURN(auto stmt, db.cached(sql));
  TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
  if (!row) return fail_message(std::string("no row from: ") + sql);
  return stmt->column_u64(0);
}

}  // namespace

Result<StoreStats> store_stats(Store& store) {
  auto connection = store.lock();
  sql::Database& db = connection->db;
  StoreStats stats;
  {
    // Read on every status poll and every pruning step: kept prepared.
    TW_ASSIGN_OR_RETURN(auto stmt, db.cached("SELECT COUNT(*), COALESCE(SUM(compressed_len), 0), "
                                             "COALESCE(SUM(original_len), 0) FROM chunks"));
    TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
    if (!row) return fail_message("no row from the chunk totals");
    TW_ASSIGN_OR_RETURN(stats.chunk_count, stmt->column_u64(0));
    TW_ASSIGN_OR_RETURN(stats.compressed_bytes, stmt->column_u64(1));
    TW_ASSIGN_OR_RETURN(stats.original_bytes, stmt->column_u64(2));
  }
  TW_ASSIGN_OR_RETURN(stats.versions_total, single_count(db, "SELECT COUNT(*) FROM versions"));
  TW_ASSIGN_OR_RETURN(stats.logical_files_total,
                      single_count(db, "SELECT COUNT(*) FROM logical_files"));
  return stats;
}

Result<uint64_t> store_used_bytes(Store& store) {
  TW_ASSIGN_OR_RETURN(const StoreStats stats, store_stats(store));
  return stats.compressed_bytes;
}

uint64_t compute_safety_reserve(uint64_t volume_total_bytes) {
  return std::max(volume_total_bytes / 10, kMinimumSafetyReserve);
}

}  // namespace tidewell::storage
