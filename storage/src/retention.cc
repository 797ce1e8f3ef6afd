/*
 * Reads the version rows of all files in one ordered pass and picks the ids that thinning would
 * drop; it deletes nothing itself. A row's age gives a tier, the tier a bucket width, and the
 * width with the capture time a bucket. The first row to reach a bucket claims it, and later ones
 * become candidates unless protected. The decision rests on the query's order: a file's first row
 * is its newest, and its first row without the deletion flag is its newest payload.
 */
#include "retention.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "connection.h"

namespace tidewell::storage {

namespace {

namespace chr = std::chrono;

struct Tier {
  int64_t max_age;  // inclusive upper bound of the tier's ages, seconds
  int64_t width;    // bucket width, seconds
};

// Tier 0 is never thinned and has no bucket; tier 5 has no upper bound.
constexpr std::array<Tier, 5> kTiers = {{
    {3'600, 0},
    {86'400, 1'800},
    {604'800, 10'800},
    {2'592'000, 86'400},
    {15'552'000, 604'800},
}};
constexpr int64_t kOldestTierWidth = 2'592'000;

struct VersionRow {
  std::string id;
  std::string file_id;
  std::string captured_at;
  bool is_deleted = false;
};

// One file's bucket in one tier; the width tells the tiers apart.
struct BucketKey {
  std::string_view file_id;
  int64_t width;
  int64_t bucket;
  friend bool operator==(const BucketKey&, const BucketKey&) = default;
};

struct BucketKeyHash {
  size_t operator()(const BucketKey& key) const {
    size_t h = std::hash<std::string_view>{}(key.file_id);
    h ^= std::hash<int64_t>{}(key.width) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= std::hash<int64_t>{}(key.bucket) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
  }
};

int64_t whole_seconds(UtcTime time) {
  return chr::floor<chr::seconds>(time).time_since_epoch().count();
}

Result<std::vector<VersionRow>> read_all_versions(sql::Database& db) {
  // Rows of one file are consecutive, newest first; equal times by descending id.
  TW_ASSIGN_OR_RETURN(auto stmt, db.prepare("SELECT id, logical_file_id, captured_at, is_deleted "
                                            "FROM versions ORDER BY logical_file_id, "
                                            "captured_at DESC, id DESC"));
  std::vector<VersionRow> rows;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) break;
    VersionRow row;
    TW_ASSIGN_OR_RETURN(row.id, stmt.column_text(0));
    TW_ASSIGN_OR_RETURN(row.file_id, stmt.column_text(1));
    TW_ASSIGN_OR_RETURN(row.captured_at, stmt.column_text(2));
    TW_ASSIGN_OR_RETURN(const int64_t is_deleted, stmt.column_int(3));
    row.is_deleted = is_deleted != 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

int retention_tier(int64_t age_seconds) {
  for (size_t tier = 0; tier < kTiers.size(); ++tier) {
    // The first bound that fits wins, so the table must stay in ascending order: 3,600 s is still
    // tier 0, 3,601 s is tier 1.
    if (age_seconds <= kTiers[tier].max_age) return static_cast<int>(tier);
  }
  return static_cast<int>(kTiers.size());
}

int64_t retention_bucket_width(int tier) {
  if (tier <= 0) return 0;
  if (static_cast<size_t>(tier) < kTiers.size()) return kTiers[static_cast<size_t>(tier)].width;
  return kOldestTierWidth;
}

// The width must not be zero, as it divides; tier 0 therefore never gets here.
int64_t retention_bucket(int64_t captured_seconds, int64_t width) {
  // Rounded down, also for captures before the epoch.
  const int64_t quotient = captured_seconds / width;
  // Integer division truncates toward zero: with width 1,800, second -1 has quotient 0 and moves
  // to bucket -1, while -1,800 divides evenly and stays at -1.
  return (captured_seconds % width != 0 && captured_seconds < 0) ? quotient - 1 : quotient;
}

Result<std::vector<Uuid>> retention_candidates(Store& store, UtcTime now) {
  auto connection = store.lock();
  TW_ASSIGN_OR_RETURN(const std::vector<VersionRow> rows, read_all_versions(connection->db));

  const int64_t now_seconds = whole_seconds(now);
  // These sets hold views into the strings of rows, which must stay unchanged and outlive them.
  std::unordered_set<std::string_view> seen_files;
  std::unordered_set<std::string_view> files_with_payload;
  std::unordered_set<BucketKey, BucketKeyHash> claimed;
  std::vector<Uuid> candidates;
  for (const VersionRow& row : rows) {
    TW_ASSIGN_OR_RETURN(const UtcTime captured, parse_rfc3339(row.captured_at));
    const int64_t captured_seconds = whole_seconds(captured);
    const int tier = retention_tier(now_seconds - captured_seconds);
    const int64_t width = retention_bucket_width(tier);
    const BucketKey bucket{row.file_id, width,
                           width == 0 ? 0 : retention_bucket(captured_seconds, width)};

    const bool newest_row = seen_files.insert(row.file_id).second;
    bool is_protected = newest_row;
    if (!row.is_deleted) {
      // When the newest row is a deletion marker, the newest row with content is protected as
      // well.
      const bool newest_payload = files_with_payload.insert(row.file_id).second;
      is_protected = newest_row || newest_payload;
    }

    if (tier == 0) continue;  // too young to thin, and claims nothing
    // Claimed before protection is checked, so a protected row also uses up its bucket. At now
    // 10,000, captures at 5,500 and 5,400 are both tier 1, bucket 3: the first claims it and the
    // second, unless protected, is a candidate.
    const bool claimed_now = claimed.insert(bucket).second;
    if (is_protected || claimed_now) continue;
    TW_ASSIGN_OR_RETURN(Uuid id, Uuid::parse(row.id));
    candidates.push_back(id);
  }
  return candidates;
}

}  // namespace tidewell::storage
