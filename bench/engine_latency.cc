// tidewell-engine-bench: a Time Engine with the real notifier and a real store
// in a scratch folder, measured two ways.
//
// Latency: files are written one after another, a fixed interval apart, and a
// watcher thread polls the store until each has a committed version; the
// latency of a file runs from the end of its last write to the first poll that
// finds its version (5 ms polls), so it holds the quiet period, the two looks
// of the settle test, the worker's 100 ms cadence and the capture itself.
//
// Idle CPU: an engine watching a tree of folders (10,000 by default), after its
// start and the start's rescan, is left alone for a while (60 s by default);
// the process's user and system time over that while (getrusage) is the
// engine's idle cost: the notifier thread and the worker's 100 ms passes.
//
// The last line of standard output is one JSON object with the figures.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connection_lookups.h"
#include "tidewell/engine/time_engine.h"
#include "tidewell/platform/standard_error_log.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tidewell::Result;
using tidewell::engine::EngineControl;
using tidewell::engine::EngineOptions;
using tidewell::engine::TimeEngine;

constexpr const char* kUsage =
    "usage: tidewell-engine-bench [--files N] [--interval-ms N] [--folders N]\n"
    "                             [--idle-seconds N] [--dir DIR]\n"
    "  --files N         files whose latency is measured (default 200)\n"
    "  --interval-ms N   time between two files' writes (default 50)\n"
    "  --folders N       folders watched while idle (default 10000)\n"
    "  --idle-seconds N  how long the idle engine is measured (default 60)\n"
    "  --dir DIR         where to make the scratch folder (default the temp folder)\n";

constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kDeadline = std::chrono::seconds(120);
// After the start of the idle engine: time for its first rescan of the tree.
constexpr auto kSettleAfterStart = std::chrono::seconds(3);

struct Options {
  size_t files = 200;
  std::chrono::milliseconds interval{50};
  size_t folders = 10'000;
  std::chrono::seconds idle{60};
  fs::path dir = fs::temp_directory_path();
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "tidewell-engine-bench: %s\n", message.c_str());
  std::exit(1);
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (arg == "--files") {
      options.files = std::strtoull(value, nullptr, 10);
    } else if (arg == "--interval-ms") {
      options.interval = std::chrono::milliseconds(std::strtoll(value, nullptr, 10));
    } else if (arg == "--folders") {
      options.folders = std::strtoull(value, nullptr, 10);
    } else if (arg == "--idle-seconds") {
      options.idle = std::chrono::seconds(std::strtoll(value, nullptr, 10));
    } else if (arg == "--dir") {
      options.dir = value;
    } else {
      return std::nullopt;
    }
  }
  if (options.files == 0) return std::nullopt;
  return options;
}

// A fresh scratch folder, removed with everything in it at the end.
class Scratch {
 public:
  explicit Scratch(const fs::path& parent) {
    std::string pattern = (parent / "tidewell-engine-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      die("cannot make a scratch folder in " + parent.string());
    path_ = fs::canonical(pattern);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A run's protected root (made) and its data root, side by side in the scratch
// folder.
struct RunFolders {
  fs::path root;
  fs::path data;
};

RunFolders run_folders(const fs::path& scratch, const std::string& name) {
  RunFolders folders{scratch / name, scratch / (name + "-data")};
  fs::create_directories(folders.root);
  return folders;
}

std::shared_ptr<tidewell::storage::Store> open_store(const fs::path& data_root) {
  auto store = tidewell::storage::open_store(data_root);
  if (!store) die("open store: " + store.error().chain());
  return *store;
}

TimeEngine start_engine(const std::shared_ptr<tidewell::storage::Store>& store,
                        const fs::path& root, const fs::path& data_root) {
  EngineOptions options;
  options.log = tidewell::platform::standard_error_log();
  auto engine = tidewell::engine::start_time_engine(store, {root}, {}, data_root, options,
                                                    std::make_shared<EngineControl>());
  if (!engine) die("start engine: " + engine.error().chain());
  if (auto reason = tidewell::engine::engine_degraded_reason(*engine)) die("engine: " + *reason);
  return std::move(*engine);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The p-quantile (0..1) of sorted values, nearest rank.
double quantile(const std::vector<double>& sorted, double p) {
  const size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(p * sorted.size())));
  return sorted[std::min(rank, sorted.size()) - 1];
}

// What the latency run hands the store watcher: the files written so far and
// when each write ended.
struct Pending {
  std::mutex mutex;
  std::vector<std::optional<Clock::time_point>> written;
  std::vector<std::optional<Clock::time_point>> committed;
};

void write_file(const fs::path& path, size_t index) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string content(4096, static_cast<char>('a' + index % 26));
  content += std::to_string(index);
  out << content;
}

// Polls the store until every written file has a version; false when that
// takes longer than the writing (about `writing`) plus the deadline.
bool watch_commits(tidewell::storage::Store& store, const std::vector<fs::path>& paths,
                   Clock::duration writing, Pending& pending) {
  const auto deadline = Clock::now() + writing + kDeadline;
  size_t left = paths.size();
  while (left > 0 && Clock::now() < deadline) {
    std::vector<size_t> look;
    {
      std::lock_guard lock(pending.mutex);
      for (size_t i = 0; i < paths.size(); ++i) {
        if (pending.written[i] && !pending.committed[i]) look.push_back(i);
      }
    }
    std::vector<size_t> found;
    {
      auto connection = store.lock();
      for (size_t i : look) {
        auto id = tidewell::storage::find_logical_file_by_path(*connection, paths[i].string());
        if (!id) die("look up " + paths[i].string() + ": " + id.error().chain());
        if (*id) found.push_back(i);
      }
    }
    const auto now = Clock::now();
    {
      std::lock_guard lock(pending.mutex);
      for (size_t i : found) pending.committed[i] = now;
    }
    left -= found.size();
    std::this_thread::sleep_for(kPoll);
  }
  return left == 0;
}

struct Latency {
  double median_ms = 0;
  double p95_ms = 0;
  double min_ms = 0;
  double max_ms = 0;
};

Latency measure_latency(const Options& options, const fs::path& scratch) {
  const RunFolders folders = run_folders(scratch, "latency");
  const fs::path& root = folders.root;
  auto store = open_store(folders.data);
  TimeEngine engine = start_engine(store, root, folders.data);

  std::vector<fs::path> paths;
  for (size_t i = 0; i < options.files; ++i) {
    paths.push_back(root / ("file-" + std::to_string(i) + ".txt"));
  }
  Pending pending;
  pending.written.resize(paths.size());
  pending.committed.resize(paths.size());
  std::atomic<bool> all_committed{false};
  const auto writing = options.interval * static_cast<int64_t>(paths.size());
  std::thread watcher([&] { all_committed = watch_commits(*store, paths, writing, pending); });

  for (size_t i = 0; i < paths.size(); ++i) {
    write_file(paths[i], i);
    {
      std::lock_guard lock(pending.mutex);
      pending.written[i] = Clock::now();
    }
    std::this_thread::sleep_for(options.interval);
  }
  watcher.join();
  if (!all_committed)
    die("not every file was captured within " + std::to_string(kDeadline.count()) + " s");

  std::vector<double> latencies;
  for (size_t i = 0; i < paths.size(); ++i) {
    latencies.push_back(ms(*pending.committed[i] - *pending.written[i]));
  }
  std::sort(latencies.begin(), latencies.end());
  return {quantile(latencies, 0.5), quantile(latencies, 0.95), latencies.front(), latencies.back()};
}

// A folder name: the letter, then the number. (Built with snprintf: GCC 12
// warns falsely about std::string concatenation inlined here.)
std::string numbered(char letter, size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%c%zu", letter, number);
  return name;
}

// 10,000 folders as 100 parents of 99 children each (for the default count).
void make_folder_tree(const fs::path& root, size_t folders) {
  const size_t fan_out = 100;
  size_t made = 0;
  for (size_t parent = 0; made < folders; ++parent) {
    const fs::path top = root / numbered('d', parent);
    fs::create_directories(top);
    ++made;
    for (size_t child = 1; child < fan_out && made < folders; ++child, ++made) {
      fs::create_directory(top / numbered('s', child));
    }
  }
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Idle {
  double start_ms = 0;
  double cpu_seconds = 0;
  double cpu_percent = 0;
};

Idle measure_idle(const Options& options, const fs::path& scratch) {
  const RunFolders folders = run_folders(scratch, "idle");
  make_folder_tree(folders.root, options.folders);
  auto store = open_store(folders.data);

  const auto started = Clock::now();
  TimeEngine engine = start_engine(store, folders.root, folders.data);
  Idle idle;
  idle.start_ms = ms(Clock::now() - started);
  // As the protection service does after every start.
  tidewell::engine::request_rescan(engine);
  std::this_thread::sleep_for(kSettleAfterStart);

  const double before = cpu_seconds();
  std::this_thread::sleep_for(options.idle);
  idle.cpu_seconds = cpu_seconds() - before;
  idle.cpu_percent = 100.0 * idle.cpu_seconds / static_cast<double>(options.idle.count());
  return idle;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Scratch scratch(options->dir);

  const Latency latency = measure_latency(*options, scratch.path());
  std::printf(
      "latency over %zu files, %lld ms apart: median %.1f ms, p95 %.1f ms (min %.1f, max %.1f)\n",
      options->files, static_cast<long long>(options->interval.count()), latency.median_ms,
      latency.p95_ms, latency.min_ms, latency.max_ms);
  std::fflush(stdout);

  const Idle idle = measure_idle(*options, scratch.path());
  std::printf("idle with %zu folders watched: start %.0f ms, CPU %.3f s over %lld s (%.3f%%)\n",
              options->folders, idle.start_ms, idle.cpu_seconds,
              static_cast<long long>(options->idle.count()), idle.cpu_percent);
  std::printf(
      "{\"files\":%zu,\"interval_ms\":%lld,\"latency_median_ms\":%.1f,\"latency_p95_ms\":%.1f,"
      "\"latency_min_ms\":%.1f,\"latency_max_ms\":%.1f,\"folders\":%zu,\"start_ms\":%.0f,"
      "\"idle_seconds\":%lld,\"idle_cpu_seconds\":%.3f,\"idle_cpu_percent\":%.3f}\n",
      options->files, static_cast<long long>(options->interval.count()), latency.median_ms,
      latency.p95_ms, latency.min_ms, latency.max_ms, options->folders, idle.start_ms,
      static_cast<long long>(options->idle.count()), idle.cpu_seconds, idle.cpu_percent);
  return 0;
}
