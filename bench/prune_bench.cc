// tidewell-prune-bench [--data-root DIR] [--files N] [--versions-per-file N]
//                      [--prune-versions N]
// Builds a synthetic store (10,000 files x 10 versions by default) and times the
// operations that remove history on it, one JSON object per phase, then a summary.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"
#include "retention.h"
#include "synthetic_store.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/stats.h"

namespace {

namespace fs = std::filesystem;
using tidewell::Result;
using tidewell::UtcTime;
namespace storage = tidewell::storage;

constexpr const char* kUsage =
    "usage: tidewell-prune-bench [--data-root DIR] [--files N] [--versions-per-file N] "
    "[--prune-versions N]\n";

struct Options {
  fs::path data_root;  // empty: a temporary folder, removed afterwards
  tidewell::bench::SyntheticShape shape;
  // Multiplied by the size of one per-version chunk to get the bytes to free, so it steers the
  // prune phase through a byte target and not as an exact count of versions.
  uint64_t prune_versions = 20;
};

// Offers each argument to the shared store options first and tries this program's own flag only
// when they neither took nor rejected it. A trailing --prune-versions without a value ends in the
// last branch and fails like an unknown flag.
bool parse_options(const std::vector<std::string_view>& args, Options& options) {
  using tidewell::bench::StoreOption;
  for (size_t i = 0; i < args.size(); ++i) {
    const StoreOption read =
        tidewell::bench::read_store_option(args, i, options.data_root, options.shape);
    if (read == StoreOption::kBad) return false;
    if (read == StoreOption::kRead) continue;
    if (args[i] == "--prune-versions" && i + 1 < args.size()) {
      if (!tidewell::bench::parse_count(args[++i], options.prune_versions)) return false;
    } else {
      return false;
    }
  }
  return true;
}

class Stopwatch {
 public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  // Timing begins when the object is constructed, so each Stopwatch has to be declared right
  // before the work it measures.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Reports a failure on stderr, which keeps standard output to JSON lines, and returns whether the
// result holds a value so that callers can stop at once.
template <class T>
bool check(const Result<T>& result, const char* what) {
  if (!result)
    std::fprintf(stderr, "tidewell-prune-bench: %s: %s\n", what, result.error().chain().c_str());
  return static_cast<bool>(result);
}

// The compressed size of one of the per-version chunks: what pruning one payload frees.
Result<uint64_t> unique_chunk_size(storage::Store& store, uint64_t original_len) {
  // Held until the function returns; the statement is declared later and so is destroyed first,
  // while the lock is still held.
  auto connection = store.lock();
  // Any one chunk of that original length serves as the sample, since LIMIT 1 comes without an
  // ordering. The size read is therefore an estimate for the others.
  TW_ASSIGN_OR_RETURN(auto stmt, connection->db.prepare("SELECT compressed_len FROM chunks "
                                                        "WHERE original_len = ?1 LIMIT 1"));
  TW_RETURN_IF_ERROR(stmt.bind_u64(1, original_len));
  TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
  if (!row) return tidewell::fail_message("no chunk of the per-version size");
  return stmt.column_u64(0);
}

void print_stats(const char* phase, const storage::StoreStats& stats, double seconds) {
  std::printf(
      "{\"phase\": \"%s\", \"chunks\": %llu, \"used_bytes\": %llu, \"versions\": %llu, "
      "\"files\": %llu, \"seconds\": %.4f}\n",
      phase, static_cast<unsigned long long>(stats.chunk_count),
      static_cast<unsigned long long>(stats.compressed_bytes),
      static_cast<unsigned long long>(stats.versions_total),
      static_cast<unsigned long long>(stats.logical_files_total), seconds);
}

struct PhaseFigures {
  uint64_t count = 0;
  double seconds = 0;
};

// Times one operation and prints its figures; nothing when it fails.
template <class Operation>
std::optional<PhaseFigures> run_phase(const char* phase, const char* count_name,
                                      Operation&& operation) {
  Stopwatch watch;
  Result<uint64_t> count = operation();
  // Read before the result is checked and printed, so the output is not part of the measured time.
  const double seconds = watch.seconds();
  if (!check(count, phase)) return std::nullopt;
  std::printf("{\"phase\": \"%s\", \"%s\": %llu, \"seconds\": %.4f}\n", phase, count_name,
              static_cast<unsigned long long>(*count), seconds);
  // Handed back for the summary line that run prints at the end.
  return PhaseFigures{*count, seconds};
}

int run(const Options& options) {
  auto store = storage::open_store(options.data_root);
  if (!check(store, "open store")) return 1;
  storage::Store& s = **store;
  // One instant serves both the build and the retention query, so the time spent building does not
  // shift the versions' ages between them.
  const UtcTime now = tidewell::utc_now();

  Stopwatch build_watch;
  auto built = tidewell::bench::build_synthetic_store(s, options.shape, now);
  if (!check(built, "build")) return 1;
  const double build_seconds = build_watch.seconds();
  std::printf(
      "{\"phase\": \"build\", \"versions\": %llu, \"markers\": %llu, \"chunks\": %llu, "
      "\"seconds\": %.3f}\n",
      static_cast<unsigned long long>(built->versions),
      static_cast<unsigned long long>(built->markers),
      static_cast<unsigned long long>(built->chunks), build_seconds);

  Stopwatch stats_watch;
  auto stats = storage::store_stats(s);
  if (!check(stats, "store_stats")) return 1;
  print_stats("store_stats", *stats, stats_watch.seconds());

  // Run twice: here before any version has been removed, which times the search on the untouched
  // store, and again after the deletions.
  const auto collect = [&] { return storage::collect_orphan_chunks(s); };
  const auto idle_collect = run_phase("collect_orphan_chunks_none", "chunks_removed", collect);
  if (!idle_collect) return 1;

  auto per_version = unique_chunk_size(s, options.shape.unique_chunk_bytes);
  if (!check(per_version, "chunk size")) return 1;
  const uint64_t to_free = options.prune_versions * *per_version;
  // The target is the size to shrink to, not the amount to remove. With 5,000,000 bytes used, 20
  // versions and 1,000 bytes per chunk it is 4,980,000. When the amount to free reaches or exceeds
  // what is used, it becomes 0, because the unsigned subtraction would wrap around.
  const uint64_t target = stats->compressed_bytes > to_free ? stats->compressed_bytes - to_free : 0;
  const auto prune = run_phase("prune_for_space", "versions_removed",
                               [&] { return storage::prune_for_space(s, target); });
  if (!prune) return 1;

  // Lives outside the lambda because run_phase passes on only a count, while the deletion phase
  // needs the ids themselves. They are picked after pruning, so they come from what that phase
  // left.
  std::vector<tidewell::Uuid> candidates;
  // The return type is spelled out because the error path and the plain size would not deduce to
  // one type.
  const auto thin = run_phase("retention_candidates", "candidates", [&]() -> Result<uint64_t> {
    TW_ASSIGN_OR_RETURN(candidates, storage::retention_candidates(s, now));
    return candidates.size();
  });
  if (!thin) return 1;
  const auto deletion = run_phase("delete_versions", "versions_removed",
                                  [&] { return storage::delete_versions(s, candidates); });
  if (!deletion) return 1;
  const auto orphans = run_phase("collect_orphan_chunks", "chunks_removed", collect);
  if (!orphans) return 1;

  auto after = storage::store_stats(s);
  if (!check(after, "store_stats")) return 1;
  print_stats("after", *after, 0.0);

  // Nothing pruned gives 0.0 instead of a division by zero; 20 versions in 0.5 s give 25.0 ms
  // each.
  const double ms_per_pruned =
      prune->count ? prune->seconds * 1000 / static_cast<double>(prune->count) : 0.0;
  std::printf(
      "{\"versions\": %llu, \"build_seconds\": %.3f, \"prune_target\": %llu, "
      "\"prune_versions_removed\": %llu, \"prune_seconds\": %.3f, "
      "\"prune_ms_per_version\": %.1f, \"collect_none_seconds\": %.4f, "
      "\"retention_candidates\": %llu, \"retention_candidates_seconds\": %.4f, "
      "\"delete_seconds\": %.4f, \"orphans_collected\": %llu, \"collect_seconds\": %.4f}\n",
      static_cast<unsigned long long>(built->versions), build_seconds,
      static_cast<unsigned long long>(target), static_cast<unsigned long long>(prune->count),
      prune->seconds, ms_per_pruned, idle_collect->seconds,
      static_cast<unsigned long long>(thin->count), thin->seconds, deletion->seconds,
      static_cast<unsigned long long>(orphans->count), orphans->seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(std::vector<std::string_view>(argv + 1, argv + argc), options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Noted before the path is filled in, since afterwards an empty data root can no longer be told
  // from a given one.
  const bool temporary = options.data_root.empty();
  if (temporary) {
    options.data_root =
        fs::temp_directory_path() / ("tidewell-prune-bench-" + std::to_string(::getpid()));
  } else if (fs::exists(options.data_root / storage::kMetadataFileName)) {
    std::fputs("tidewell-prune-bench: the data root must not hold a store yet\n", stderr);
    return 2;
  }
  // The store is local to run, so it has been released by the time the folder is removed. Failures
  // come back as a code, so the cleanup below happens for them too.
  const int code = run(options);
  if (temporary) {
    std::error_code ec;
    // With the error code overload a failed removal does not throw, and the exit code stays that
    // of the run.
    fs::remove_all(options.data_root, ec);
  }
  return code;
}
