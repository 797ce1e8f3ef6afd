// tidewell-rescan-bench [--work DIR] [--files N] [--file-bytes N] [--runs N]
// An unchanged tree of N files (20,000 of 4 KiB by default, 100 per folder),
// all captured once, then side by side in one run: `find -printf` of every
// file's size, times and inode (the floor: one stat per file) in turns with the
// recovery rescan that finds every file unchanged, and what a rescan cost when
// it read every file again (a capture of each, which finds the same bytes).
// Prints medians in milliseconds and the median ratio of rescan to find, one
// JSON object per measurement. Run a Release build.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recovery_rescan.h"
#include "synthetic_store.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/capture_batch.h"
#include "worker_state.h"

namespace {

namespace fs = std::filesystem;
namespace engine = tidewell::engine;
namespace storage = tidewell::storage;

struct Options {
  fs::path work;
  uint64_t files = 20'000;
  uint64_t file_bytes = 4096;
  uint64_t runs = 5;
};

bool parse_options(const std::vector<std::string_view>& args, Options& options) {
  using tidewell::bench::parse_count;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--work") {
      options.work = std::string(args[i + 1]);
    } else if (args[i] == "--files") {
      if (!parse_count(args[i + 1], options.files)) return false;
    } else if (args[i] == "--file-bytes") {
      if (!parse_count(args[i + 1], options.file_bytes)) return false;
    } else if (args[i] == "--runs") {
      if (!parse_count(args[i + 1], options.runs) || options.runs == 0) return false;
    } else {
      return false;
    }
  }
  return args.size() % 2 == 0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tidewell-rescan-bench: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_times(const char* name, const std::vector<double>& times) {
  std::printf("{\"measurement\":\"%s\",\"runs\":%zu,\"median_ms\":%.2f,\"min_ms\":%.2f}\n", name,
              times.size(), median(times), *std::min_element(times.begin(), times.end()));
  std::fflush(stdout);
}

std::vector<double> time_runs(uint64_t runs, const std::function<void()>& once) {
  std::vector<double> times;
  for (uint64_t i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    once();
    times.push_back(ms_since(start));
  }
  return times;
}

// Runs a and b in turns, so that a machine whose load drifts weighs on both
// alike; prints the medians of each and of the ratio b / a within each turn.
void measure_side_by_side(const char* name_a, const std::function<void()>& a, const char* name_b,
                          const std::function<void()>& b, uint64_t runs) {
  std::vector<double> times_a;
  std::vector<double> times_b;
  std::vector<double> ratios;
  for (uint64_t i = 0; i < runs; ++i) {
    times_a.push_back(time_runs(1, a).front());
    times_b.push_back(time_runs(1, b).front());
    ratios.push_back(times_b.back() / times_a.back());
  }
  print_times(name_a, times_a);
  print_times(name_b, times_b);
  std::printf("{\"measurement\":\"%s_over_%s\",\"runs\":%zu,\"median_ratio\":%.3f}\n", name_b,
              name_a, ratios.size(), median(ratios));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(std::vector<std::string_view>(argv + 1, argv + argc), options)) {
    std::fputs(
        "usage: tidewell-rescan-bench [--work DIR] [--files N] [--file-bytes N] [--runs N]\n",
        stderr);
    return 2;
  }
  const bool temporary = options.work.empty();
  if (temporary) {
    options.work =
        fs::temp_directory_path() / ("tidewell-rescan-bench-" + std::to_string(::getpid()));
  }
  const fs::path tree = fs::absolute(options.work / "tree");
  const fs::path data_root = options.work / "data";
  std::vector<fs::path> paths;
  std::string content(options.file_bytes, 'x');
  for (uint64_t i = 0; i < options.files; ++i) {
    // Names joined by append: GCC 12 at -O3 takes "d" + text for an
    // overlapping copy.
    std::string folder_name = "d";
    folder_name.append(std::to_string(i / 100));
    std::string file_name = "f";
    file_name.append(std::to_string(i)).append(".txt");
    const fs::path folder = tree / folder_name;
    if (i % 100 == 0) fs::create_directories(folder);
    paths.push_back(folder / file_name);
    std::ofstream(paths.back(), std::ios::binary) << i << content;
  }
  // Captured a while after the files were written: a capture in the tick of a
  // change is never trusted to stand for the file.
  ::sleep(2);
  auto store = storage::open_store(data_root);
  if (!store) die("open store: " + store.error().chain());
  const auto capture_start = std::chrono::steady_clock::now();
  {
    storage::CaptureBatch batch(*store);
    const auto check = [](const std::vector<storage::CapturedFile>& done) {
      for (const storage::CapturedFile& file : done) {
        if (!file.outcome) die("capture: " + file.outcome.error().chain());
      }
    };
    for (const fs::path& path : paths) check(batch.add(path));
    check(batch.finish());
  }
  std::printf("{\"phase\":\"first_capture\",\"files\":%zu,\"ms\":%.0f}\n", paths.size(),
              ms_since(capture_start));

  const std::string find =
      "find '" + tree.string() + "' -type f -printf '%s %T@ %C@ %i %p\\n' > /dev/null";
  engine::IgnorePolicy policy = engine::default_ignore_policy();
  engine::add_excluded_prefix(policy, data_root);
  uint64_t queued = 0;
  measure_side_by_side(
      "find_printf_stat",
      [&] {
        if (std::system(find.c_str()) != 0) die("find failed");
      },
      "rescan_unchanged",
      [&] {
        engine::WorkerState state = engine::make_worker_state({}, policy, {tree}, nullptr);
        state.capture_policy.store = *store;
        state.capture_policy.data_root = data_root;
        auto result = engine::recovery_rescan(state, {tree}, state.ignore_policy, {});
        if (!result) die("rescan: " + result.error().chain());
        queued = result->queued;
      },
      options.runs);
  std::printf("{\"rescan_unchanged_queued\":%llu}\n", static_cast<unsigned long long>(queued));

  // What every unchanged file cost a rescan before: read, chunked and hashed
  // again to find no new version.
  print_times("reread_unchanged", time_runs(std::min<uint64_t>(options.runs, 3), [&] {
                for (const fs::path& path : paths) {
                  auto captured = storage::capture_version(**store, path);
                  if (!captured) die("capture: " + captured.error().chain());
                }
              }));

  store->reset();
  if (temporary) fs::remove_all(options.work);
  return 0;
}
