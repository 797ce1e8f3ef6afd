// tidewell-service-bench [--data-root DIR] [--files N] [--versions-per-file N]
//                        [--runs N] [--restore-mib N] [--capture-mib N] [--stream-mib N]
// Times the protection service's read commands on a synthetic store (100,000
// files x 10 versions by default): the tracked-file list (alone, and answered
// with its JSON text), the Overview's summary of it (built, and asked again
// while nothing changed), the deleted-file list, a
// version history by current and by former path, the used-bytes figure of a
// status poll (beside the former whole-table sum under the connection lock), a
// status poll idle and while a large file (2 GiB by default) is captured, the
// baseline scan's admission of one file, the first status after a start, a 2 MB
// text preview; then restoring a large file (1 GiB by default) against `cp` +
// `sync` of the same file; then, while a large version (2 GiB by default) is
// restored as a copy, the preview of a small file and the capture of an edited
// small file as the engine records it. Prints the median of --runs runs of each, one JSON
// object per measurement. Run a Release build.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connection.h"
#include "scan_admission.h"
#include "scan_worker.h"
#include "synthetic_store.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/standard_error_log.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/dispatch.h"
#include "tidewell/service/file_lists.h"
#include "tidewell/service/preview.h"
#include "tidewell/service/restore.h"
#include "tidewell/service/service_startup.h"
#include "tidewell/service/status_report.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/file_lists.h"
#include "tidewell/storage/stats.h"

namespace {

namespace fs = std::filesystem;
namespace service = tidewell::service;
namespace storage = tidewell::storage;

constexpr const char* kUsage =
    "usage: tidewell-service-bench [--data-root DIR] [--files N] [--versions-per-file N] "
    "[--runs N] [--restore-mib N] [--capture-mib N] [--stream-mib N]\n";

struct Options {
  fs::path work;  // empty: a temporary folder, removed afterwards
  tidewell::bench::SyntheticShape shape;
  uint64_t runs = 5;
  uint64_t restore_mib = 1024;
  uint64_t capture_mib = 2048;
  uint64_t stream_mib = 2048;
};

bool parse_options(const std::vector<std::string_view>& args, Options& options) {
  using tidewell::bench::parse_count;
  using tidewell::bench::StoreOption;
  for (size_t i = 0; i < args.size(); ++i) {
    const StoreOption read =
        tidewell::bench::read_store_option(args, i, options.work, options.shape);
    if (read == StoreOption::kBad) return false;
    if (read == StoreOption::kRead) continue;
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--runs" && has_value) {
      if (!parse_count(args[++i], options.runs) || options.runs == 0) return false;
    } else if (args[i] == "--restore-mib" && has_value) {
      if (!parse_count(args[++i], options.restore_mib)) return false;
    } else if (args[i] == "--capture-mib" && has_value) {
      if (!parse_count(args[++i], options.capture_mib)) return false;
    } else if (args[i] == "--stream-mib" && has_value) {
      if (!parse_count(args[++i], options.stream_mib)) return false;
    } else {
      return false;
    }
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void die(const char* what, const tidewell::Error& error) {
  std::fprintf(stderr, "tidewell-service-bench: %s: %s\n", what, error.chain().c_str());
  std::exit(1);
}

// Runs `once` `runs` times (after `prepare`, untimed, before each) and prints
// the median, fastest and slowest in milliseconds.
void measure(const char* name, uint64_t runs, const std::function<void()>& once,
             const std::function<void()>& prepare = {}, const std::string& extra = {}) {
  std::vector<double> times;
  // The process's processor time too: on a busy machine it says what the
  // work itself cost, where the wall clock also counts the waits for a core.
  std::vector<double> processor;
  for (uint64_t i = 0; i < runs; ++i) {
    if (prepare) prepare();
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    once();
    processor.push_back(static_cast<double>(std::clock() - cpu_start) * 1000.0 / CLOCKS_PER_SEC);
    times.push_back(seconds_since(start) * 1000.0);
  }
  const auto median_of = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values.size() % 2 == 1 ? values[values.size() / 2]
                                  : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  };
  const double median = median_of(times);
  const double cpu_median = median_of(processor);
  std::printf(
      "{\"measurement\":\"%s\",\"runs\":%llu,\"median_ms\":%.3f,\"min_ms\":%.3f,\"max_ms\":%.3f,"
      "\"cpu_median_ms\":%.3f%s}\n",
      name, static_cast<unsigned long long>(runs), median, times.front(), times.back(), cpu_median,
      extra.c_str());
  std::fflush(stdout);
}

template <class T>
T must(tidewell::Result<T> result, const char* what) {
  if (!result) die(what, result.error());
  return std::move(*result);
}
void must(tidewell::Status status, const char* what) {
  if (!status) die(what, status.error());
}

// Writes `bytes` of pseudo-random (incompressible) content in 1 MiB blocks.
void write_large_file(const fs::path& path, uint64_t bytes) {
  auto fd = must(tidewell::platform::create_exclusive(path), "create large file");
  std::mt19937_64 random(7);
  std::vector<uint8_t> block(1 << 20);
  for (uint64_t written = 0; written < bytes; written += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      const uint64_t word = random();
      std::copy_n(reinterpret_cast<const uint8_t*>(&word), 8, block.data() + i);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - written));
    must(tidewell::platform::write_all(fd.get(), std::span(block.data(), n)), "write large file");
  }
  must(fd.close(), "close large file");
}

// Latencies in milliseconds as median, 99th percentile and largest.
void print_latencies(const char* name, std::vector<double> times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const size_t p99 = std::min(times.size() - 1, (times.size() * 99) / 100);
  std::printf(
      "{\"measurement\":\"%s\",\"calls\":%zu,\"median_ms\":%.3f,\"p99_ms\":%.3f,"
      "\"max_ms\":%.3f}\n",
      name, times.size(), times[times.size() / 2], times[p99], times.back());
  std::fflush(stdout);
}

double timed_ms(const std::function<void()>& once) {
  const auto start = std::chrono::steady_clock::now();
  once();
  return seconds_since(start) * 1000.0;
}

// The used-bytes figure as it was read before the store kept it: the whole
// chunk table summed under the connection lock.
uint64_t summed_used_bytes(storage::Store& store) {
  auto connection = store.lock();
  auto stmt = connection->db.prepare("SELECT COALESCE(SUM(compressed_len), 0) FROM chunks");
  if (!stmt) die("prepare sum", stmt.error());
  auto row = stmt->step();
  if (!row) die("sum", row.error());
  return must(stmt->column_u64(0), "sum value");
}

// Status polls every 10 ms, and one former-style figure, while a large file is
// captured on another thread.
void status_during_capture(service::AppState& state, storage::Store& store, const fs::path& large,
                           const std::string& history_path) {
  std::atomic<bool> done{false};
  double capture_ms = 0;
  std::thread capture([&] {
    capture_ms = timed_ms([&] { must(storage::capture_version(store, large), "capture large"); });
    done.store(true);
  });
  // Let the capture take the connection lock before the first look.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> status;
  std::vector<double> history;
  double summed = 0;
  std::thread former([&] { summed = timed_ms([&] { (void)summed_used_bytes(store); }); });
  while (!done.load()) {
    status.push_back(timed_ms([&] { must(service::tidewell_status(state), "status"); }));
    history.push_back(
        timed_ms([&] { must(service::version_history(state, history_path), "history"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  capture.join();
  former.join();
  std::printf("{\"phase\":\"capture_during_status\",\"capture_ms\":%.0f}\n", capture_ms);
  print_latencies("status_during_capture", status);
  print_latencies("version_history_during_capture", history);
  std::printf("{\"measurement\":\"summed_used_bytes_during_capture\",\"ms\":%.1f}\n", summed);
}

// The first status of a service started on the store, while its start-up
// maintenance pass runs.
// The service's end (which waits for the pass) is not timed. Beside it, in the
// same start, the figure read as status read it before: summed under the
// connection lock, which the maintenance pass holds.
void first_status_after_start(const fs::path& app_folder, uint64_t runs) {
  std::vector<double> times;
  std::vector<double> summed;
  for (uint64_t i = 0; i < runs; ++i) {
    service::StartupOptions startup;
    startup.app_data_folder = app_folder;
    startup.environment.log = tidewell::platform::standard_error_log();
    const auto start = std::chrono::steady_clock::now();
    auto running = must(service::start_service(startup), "start service");
    std::thread former([&] {
      (void)summed_used_bytes(*running.state->store);
      summed.push_back(seconds_since(start) * 1000.0);
    });
    must(service::tidewell_status(*running.state), "first status");
    times.push_back(seconds_since(start) * 1000.0);
    former.join();
  }
  print_latencies("first_status_after_start", times);
  print_latencies("first_summed_used_bytes_after_start", summed);
}

// While a large version is restored as a copy on another thread: a preview of
// a small text file every 20 ms, and an edit of another small file captured
// (as the engine records it) every 100 ms, each timed.
void reads_and_edits_during_restore(service::AppState& state, storage::Store& store,
                                    const fs::path& files, uint64_t stream_mib);

// The answer text of a command run as the page runs it.
std::string dispatched(service::AppState& state, std::string_view command, std::string_view args) {
  service::DispatchOutcome outcome =
      service::invoke_dispatcher_text(&state, command, args, service::CommandHooks{});
  if (!outcome.answered())
    die(std::string(command).c_str(), tidewell::Error::message(outcome.error_text));
  return std::move(outcome.result_text);
}

// The change token of a summary's answer text.
std::string change_token(const std::string& answer) {
  const std::string key = "\"change_token\":\"";
  const size_t start = answer.find(key);
  if (start == std::string::npos) die("summary", tidewell::Error::message("no change token"));
  const size_t from = start + key.size();
  return answer.substr(from, answer.find('"', from) - from);
}

std::vector<uint8_t> text_bytes(size_t length) {
  static constexpr std::string_view kWords[] = {"alpha", "beta",  "gamma", "delta", "file",
                                                "saved", "again", "note",  "draft", "final\n"};
  std::mt19937_64 random(3);
  std::vector<uint8_t> out;
  out.reserve(length);
  while (out.size() < length) {
    const std::string_view word = kWords[random() % std::size(kWords)];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(' ');
  }
  out.resize(length);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.shape.files = 100'000;
  options.shape.versions_per_file = 10;
  // The lists, histories and figures read rows only; a million object files
  // would only cost building time.
  options.shape.write_objects = false;
  if (!parse_options(std::vector<std::string_view>(argv + 1, argv + argc), options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool temporary = options.work.empty();
  if (temporary) {
    options.work =
        fs::temp_directory_path() / ("tidewell-service-bench-" + std::to_string(::getpid()));
  }
  fs::create_directories(options.work);
  const fs::path data_root = options.work / "time-engine";
  const fs::path files = options.work / "files";
  fs::create_directories(files);

  auto store = must(storage::open_store(data_root), "open store");
  const auto build_start = std::chrono::steady_clock::now();
  const auto counts =
      must(tidewell::bench::build_synthetic_store(*store, options.shape, tidewell::utc_now()),
           "build synthetic store");
  {
    // Every twentieth file deleted, so the deleted-file list has rows to show.
    auto connection = store->lock();
    must(connection->db.exec("UPDATE logical_files SET deleted = 1 WHERE rowid % 20 = 0"),
         "mark deleted files");
  }
  std::printf(
      "{\"phase\":\"build\",\"files\":%llu,\"versions\":%llu,\"chunks\":%llu,\"seconds\":%.1f}\n",
      static_cast<unsigned long long>(options.shape.files),
      static_cast<unsigned long long>(counts.versions),
      static_cast<unsigned long long>(counts.chunks), seconds_since(build_start));

  service::AppSettings settings;
  settings.onboarding_complete = true;
  settings.protected_roots = {"/synthetic", files};
  settings.storage_policy = service::StoragePolicy::unbounded();
  service::AppState state(store, settings, options.work / "settings.json", data_root);

  size_t rows = 0;
  // The store's part alone: the rows read and sorted, before any verdict.
  measure("query_tracked_files", options.runs, [&] {
    rows = must(storage::query_tracked_files(data_root, false), "query tracked files").size();
  });
  measure("list_tracked_files", options.runs,
          [&] { rows = must(service::list_tracked_files(state), "list tracked files").size(); });
  std::printf("{\"list_tracked_files_rows\":%zu}\n", rows);
  // The whole command as the page waits for it: the list and its JSON text.
  size_t answer_bytes = 0;
  measure("list_tracked_files_answered", options.runs,
          [&] { answer_bytes = dispatched(state, "list_tracked_files", "").size(); });
  std::printf("{\"list_tracked_files_answer_bytes\":%zu}\n", answer_bytes);
  // The Overview's question: its summary, then the same asked with the
  // summary's own token while nothing changed.
  std::string token;
  measure("tracked_files_summary_answered", options.runs, [&] {
    token = change_token(dispatched(state, "list_tracked_files", R"({"newest": 8})"));
  });
  const std::string unchanged_args = R"({"newest": 8, "since": ")" + token + R"("})";
  measure("tracked_files_summary_unchanged", options.runs,
          [&] { answer_bytes = dispatched(state, "list_tracked_files", unchanged_args).size(); });
  std::printf("{\"tracked_files_summary_unchanged_bytes\":%zu}\n", answer_bytes);
  measure("list_deleted_files", options.runs,
          [&] { rows = must(service::list_deleted_files(state), "list deleted files").size(); });
  std::printf("{\"list_deleted_files_rows\":%zu}\n", rows);
  // The synthetic store's naming: file f lies in folder f % 100.
  const uint64_t middle_file = options.shape.files / 2;
  const std::string middle = "/synthetic/folder" + std::to_string(middle_file % 100) + "/file" +
                             std::to_string(middle_file) + ".txt";
  measure("version_history", options.runs,
          [&] { rows = must(service::version_history(state, middle), "version history").size(); });
  std::printf("{\"version_history_rows\":%zu}\n", rows);
  {
    // A former path is found only through the versions' own paths.
    auto connection = store->lock();
    must(connection->db.exec("UPDATE logical_files SET current_path = current_path || '.moved' "
                             "WHERE current_path = '" +
                             middle + "'"),
         "move a file");
  }
  measure("version_history_by_former_path", options.runs,
          [&] { rows = must(service::version_history(state, middle), "version history").size(); });
  std::printf("{\"version_history_by_former_path_rows\":%zu}\n", rows);
  measure("store_used_bytes", options.runs,
          [&] { must(storage::store_used_bytes(*store), "used bytes"); });
  measure("summed_used_bytes_under_lock", options.runs, [&] { (void)summed_used_bytes(*store); });
  {
    std::vector<double> idle;
    for (int i = 0; i < 200; ++i) {
      idle.push_back(timed_ms([&] { must(service::tidewell_status(state), "status"); }));
    }
    print_latencies("status_idle", idle);
  }
  {
    // Admission as the baseline scan asks it of every file, under the
    // automatic quota.
    service::AppSettings automatic = settings;
    automatic.storage_policy = service::StoragePolicy::automatic();
    const service::ScanInputs inputs = service::scan_inputs(state, automatic);
    measure("scan_admission_per_file", options.runs,
            [&] { must(service::admit_scan_file(inputs, 64 * 1024), "admit"); });
  }

  const fs::path text = files / "preview.txt";
  {
    const auto bytes = text_bytes(2'000'000);
    auto fd = must(tidewell::platform::create_exclusive(text), "create text");
    must(tidewell::platform::write_all(fd.get(), bytes), "write text");
  }
  const auto text_version = must(storage::capture_version(*store, text), "capture text");
  measure("preview_2mb_text", options.runs,
          [&] { must(service::preview_version(state, text_version->id.to_string()), "preview"); });

  {
    // A small file, where the fixed steps of a restore (the folder walk, the
    // journal of restores in progress, the flushes) are most of the time.
    const fs::path small = files / "small.txt";
    {
      const auto bytes = text_bytes(4096);
      auto fd = must(tidewell::platform::create_exclusive(small), "create small file");
      must(tidewell::platform::write_all(fd.get(), bytes), "write small file");
    }
    const auto small_version = must(storage::capture_version(*store, small), "capture small");
    measure(
        "restore_version_small_deleted", options.runs,
        [&] {
          must(
              service::restore_version(state, small_version->id.to_string(), small.string(), false),
              "restore small");
        },
        [&] { fs::remove(small); });
  }

  if (options.capture_mib > 0) {
    const fs::path large = files / "captured-while-polled.bin";
    write_large_file(large, options.capture_mib << 20);
    status_during_capture(state, *store, large, middle + ".moved");
    fs::remove(large);
  }

  if (options.restore_mib > 0) {
    const uint64_t bytes = options.restore_mib << 20;
    const fs::path large = files / "large.bin";
    write_large_file(large, bytes);
    const auto capture_start = std::chrono::steady_clock::now();
    const auto version = must(storage::capture_version(*store, large), "capture large file");
    std::printf("{\"phase\":\"capture_large_file\",\"bytes\":%llu,\"seconds\":%.2f}\n",
                static_cast<unsigned long long>(bytes), seconds_since(capture_start));
    const std::string size = ",\"bytes\":" + std::to_string(bytes);
    const fs::path restored = files / "restored.bin";
    const auto clear = [&] {
      fs::remove(restored);
      for (const auto& entry : fs::directory_iterator(files)) {
        if (entry.path().filename().string().find("(restored") != std::string::npos) {
          fs::remove(entry.path());
        }
      }
    };
    const std::string command = "cp --reflink=never '" + large.string() + "' '" +
                                restored.string() + "' && sync '" + restored.string() + "'";
    // Each round times the four one after another, so that a disk shared with
    // other work slows them alike and the ratios of one round compare.
    const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
        {"cp_and_sync_large",
         [&] {
           if (std::system(command.c_str()) != 0) {
             std::fputs("tidewell-service-bench: cp failed\n", stderr);
             std::exit(1);
           }
         }},
        // The whole command: streaming, flush, move, then the capture of the
        // restored file (which finds every chunk stored already).
        {"restore_version_large",
         [&] {
           must(service::restore_version(state, version->id.to_string(), restored.string(), true),
                "restore");
         }},
        // In place over the current file, as the page restores: the current
        // content (equal to the version) preserved first, then replaced.
        {"restore_version_large_over_current",
         [&] {
           must(service::restore_version(state, version->id.to_string(), large.string(), true),
                "restore over current");
         }},
        {"restore_as_copy_large",
         [&] {
           must(service::restore_as_copy(state, version->id.to_string(), large.string()),
                "restore copy");
         }},
    };
    std::vector<std::vector<double>> times(kinds.size());
    std::vector<std::vector<double>> ratios(kinds.size());
    for (uint64_t run = 0; run < options.runs; ++run) {
      for (size_t k = 0; k < kinds.size(); ++k) {
        clear();
        times[k].push_back(timed_ms(kinds[k].second));
        ratios[k].push_back(times[k].back() / times[0].back());
      }
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
      std::sort(times[k].begin(), times[k].end());
      std::sort(ratios[k].begin(), ratios[k].end());
      std::printf(
          "{\"measurement\":\"%s\",\"runs\":%llu,\"median_ms\":%.3f,\"min_ms\":%.3f,"
          "\"max_ms\":%.3f,\"median_ratio_to_cp\":%.2f%s}\n",
          kinds[k].first, static_cast<unsigned long long>(options.runs),
          times[k][times[k].size() / 2], times[k].front(), times[k].back(),
          ratios[k][ratios[k].size() / 2], size.c_str());
    }
    std::fflush(stdout);
    clear();
  }

  if (options.stream_mib > 0)
    reads_and_edits_during_restore(state, *store, files, options.stream_mib);

  // Last: the start-up maintenance pass thins the store.
  // One start of each: every start waits out a whole pass when it ends.
  first_status_after_start(options.work, 1);

  if (temporary) fs::remove_all(options.work);
  return 0;
}

namespace {

void reads_and_edits_during_restore(service::AppState& state, storage::Store& store,
                                    const fs::path& files, uint64_t stream_mib) {
  const fs::path large = files / "streamed.bin";
  write_large_file(large, stream_mib << 20);
  const auto version = must(storage::capture_version(store, large), "capture streamed file");
  const fs::path note = files / "note.txt";
  {
    auto fd = must(tidewell::platform::create_exclusive(note), "create note");
    must(tidewell::platform::write_all(fd.get(), text_bytes(3000)), "write note");
  }
  const auto note_version = must(storage::capture_version(store, note), "capture note");
  const fs::path edited = files / "edited.txt";

  std::atomic<bool> done{false};
  double restore_ms = 0;
  std::string copy;
  std::thread restore([&] {
    restore_ms = timed_ms([&] {
      copy = must(service::restore_as_copy(state, version->id.to_string(), large.string()),
                  "restore while read");
    });
    done.store(true);
  });
  std::vector<double> previews;
  std::vector<double> edits;
  for (int round = 0; !done.load(); ++round) {
    previews.push_back(timed_ms(
        [&] { must(service::preview_version(state, note_version->id.to_string()), "preview"); }));
    if (round % 5 == 0) {
      auto fd = must(tidewell::platform::create_exclusive(edited), "create edited file");
      const std::string text = "edit " + std::to_string(round) + "\n";
      must(tidewell::platform::write_all(
               fd.get(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
           "write edited file");
      must(fd.close(), "close edited file");
      edits.push_back(
          timed_ms([&] { must(storage::capture_version(store, edited), "capture edit"); }));
      fs::remove(edited);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  restore.join();
  std::printf("{\"phase\":\"restore_as_copy_while_read\",\"bytes\":%llu,\"ms\":%.0f}\n",
              static_cast<unsigned long long>(stream_mib << 20), restore_ms);
  print_latencies("preview_small_during_restore", previews);
  print_latencies("edit_captured_during_restore", edits);
  fs::remove(copy);
  fs::remove(large);
}

}  // namespace
