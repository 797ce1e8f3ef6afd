// tidewell-bench prune --data-root DIR --target BYTES
// Thins the store by retention at the current time, then prunes it down to the
// target, as the maintenance pass does, and reports what went.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/stats.h"
#include "tidewell/storage/store.h"

namespace tidewell::bench {

namespace {

// Reads the two options, opens the store and takes its statistics before and after two deletions:
// retention first, then pruning towards the target. Version counts come from what the two
// deletions return, while chunks and bytes are worked out from the two sets of statistics. The
// result is one JSON object on standard output; messages go to standard error. The exit code is 2
// for a bad command line, 1 for a failed store operation, and 0 otherwise, even when the target
// was not reached.
constexpr const char* kPruneUsage = "usage: tidewell-bench prune --data-root DIR --target BYTES\n";

// The whole text must be digits: "10k" stops at the k, so end falls short and it is refused. Empty
// text, a minus sign and a value beyond 64 bits fail through ec.
bool parse_bytes(std::string_view text, uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Stops at zero because unsigned subtraction would wrap: 5 before and 7 after gives 0, not a huge
// number.
uint64_t decrease(uint64_t before, uint64_t after) { return before > after ? before - after : 0; }

}  // namespace

int run_prune(Args args) {
  std::filesystem::path data_root;
  uint64_t target = 0;
  // Kept apart from the value because 0 is a valid target and cannot mean "not given".
  bool have_target = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option given last, without its value, fails the bounds test and ends in the
    // unexpected-argument branch. A repeated option overwrites the earlier one.
    if (args[i] == "--data-root" && i + 1 < args.size()) {
      data_root = args[++i];
    } else if (args[i] == "--target" && i + 1 < args.size()) {
      if (!parse_bytes(args[++i], target)) {
        std::fprintf(stderr, "prune: --target needs a byte count, got '%s'\n",
                     std::string(args[i]).c_str());
        return 2;
      }
      have_target = true;
    } else {
      std::fprintf(stderr, "prune: unexpected argument '%s'\n%s", std::string(args[i]).c_str(),
                   kPruneUsage);
      return 2;
    }
  }
  if (data_root.empty() || !have_target) {
    std::fputs(kPruneUsage, stderr);
    return 2;
  }
  auto store = storage::open_store(data_root);
  if (!store) {
    std::fprintf(stderr, "prune: %s\n", store.error().chain().c_str());
    return 1;
  }
  auto before = storage::store_stats(**store);
  if (!before) {
    std::fprintf(stderr, "prune: %s\n", before.error().chain().c_str());
    return 1;
  }

  // Started after the first statistics and read before the second, so the seconds cover the two
  // deletions alone.
  const auto start = std::chrono::steady_clock::now();
  auto thinned = storage::apply_retention(**store, utc_now());
  if (!thinned) {
    std::fprintf(stderr, "prune: retention: %s\n", thinned.error().chain().c_str());
    return 1;
  }
  auto pruned = storage::prune_for_space(**store, target);
  if (!pruned) {
    std::fprintf(stderr, "prune: %s\n", pruned.error().chain().c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  auto after = storage::store_stats(**store);
  if (!after) {
    std::fprintf(stderr, "prune: %s\n", after.error().chain().c_str());
    return 1;
  }
  if (after->compressed_bytes > target) {
    // Not an error: only the newest state of every file (and pinned versions) is left.
    std::fprintf(stderr, "prune: %llu used bytes remain above the target: nothing more to prune\n",
                 static_cast<unsigned long long>(after->compressed_bytes));
  }
  // The casts match %llu on platforms where uint64_t is unsigned long.
  std::printf(
      "{\"retention_versions_removed\": %llu, \"pruned_versions_removed\": %llu, "
      "\"versions_removed\": %llu, \"chunks_removed\": %llu, \"bytes_freed\": %llu, "
      "\"used_bytes_before\": %llu, \"used_bytes_after\": %llu, \"target\": %llu, "
      "\"seconds\": %.3f}\n",
      static_cast<unsigned long long>(*thinned), static_cast<unsigned long long>(*pruned),
      static_cast<unsigned long long>(*thinned + *pruned),
      static_cast<unsigned long long>(decrease(before->chunk_count, after->chunk_count)),
      static_cast<unsigned long long>(decrease(before->compressed_bytes, after->compressed_bytes)),
      static_cast<unsigned long long>(before->compressed_bytes),
      static_cast<unsigned long long>(after->compressed_bytes),
      static_cast<unsigned long long>(target), seconds);
  return 0;
}

}  // namespace tidewell::bench
