// tidewell-notifier-burst: creates a burst of files under one watched folder and
// reports how the change notifier took it: whether every creation arrived or a
// rescan was asked for, how long delivery took, the process's peak memory
// during the burst and how long stopping the notifier took. The last line of
// standard output is one JSON object with the figures.
//
// With --stall the receiver holds the notifier's first delivery until every
// file exists, so the kernel queue overflows for certain (a slow receiver).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/platform/notifier.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tidewell::Result;
using tidewell::platform::WatchEvent;
using tidewell::platform::WatchEventKind;

constexpr const char* kUsage =
    "usage: tidewell-notifier-burst [--files N] [--dir DIR] [--stall]\n"
    "  --files N   files to create (default 20000)\n"
    "  --dir DIR   where to make the scratch folder (default the temp folder)\n"
    "  --stall     hold the first delivery until every file exists\n";

constexpr auto kDeadline = std::chrono::seconds(120);

// A figure of /proc/self/status in KiB ("VmHWM", "VmRSS"); 0 when absent.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

// Starts a new peak: VmHWM falls back to the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the notifier delivered: one flag per file, so the receiver's own memory
// does not grow with the events.
struct Tally {
  explicit Tally(size_t files) : seen(files, false) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> seen;
  size_t distinct = 0;
  size_t events = 0;
  size_t errors = 0;
  bool rescan = false;
  bool released = false;
};

}  // namespace

int main(int argc, char** argv) {
  size_t files = 20'000;
  fs::path dir = fs::temp_directory_path();
  bool stall = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      files = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--stall") {
      stall = true;
    } else {
      std::fputs(kUsage, arg == "--help" ? stdout : stderr);
      return arg == "--help" ? 0 : 2;
    }
  }
  if (files == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  const fs::path root = dir / ("notifier-burst-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!fs::create_directories(root, ec)) {
    std::fprintf(stderr, "tidewell-notifier-burst: create %s: %s\n", root.c_str(),
                 ec.message().c_str());
    return 1;
  }

  Tally tally(files);
  std::atomic<bool> first{true};
  auto made = tidewell::platform::make_notifier([&](Result<WatchEvent> result) {
    if (stall && first.exchange(false)) {
      std::unique_lock lock(tally.mutex);
      tally.changed.wait_for(lock, kDeadline, [&] { return tally.released; });
    }
    std::lock_guard lock(tally.mutex);
    ++tally.events;
    if (!result) {
      ++tally.errors;
    } else if (result->need_rescan) {
      tally.rescan = true;
    } else if (result->kind == WatchEventKind::kCreated && result->paths.size() == 1) {
      const std::string name = result->paths[0].filename().string();
      const size_t index = std::strtoul(name.c_str() + 1, nullptr, 10);
      if (index < files && !tally.seen[index]) {
        tally.seen[index] = true;
        ++tally.distinct;
      }
    }
    tally.changed.notify_all();
  });
  if (!made) {
    std::fprintf(stderr, "tidewell-notifier-burst: %s\n", made.error().chain().c_str());
    return 1;
  }
  auto notifier = std::move(*made);
  if (auto watched = notifier->watch(root); !watched) {
    std::fprintf(stderr, "tidewell-notifier-burst: watch %s: %s\n", root.c_str(),
                 watched.error().chain().c_str());
    return 1;
  }

  reset_peak();
  const long rss_before = status_kib("VmRSS");
  const auto start = Clock::now();
  for (size_t i = 0; i < files; ++i) {
    const fs::path file = root / ("f" + std::to_string(i));
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(file.c_str());
      return 1;
    }
    ::close(fd);
  }
  const double create_ms = ms_since(start);
  bool settled = false;
  {
    std::unique_lock lock(tally.mutex);
    tally.released = true;
    tally.changed.notify_all();
    settled = tally.changed.wait_for(lock, kDeadline,
                                     [&] { return tally.rescan || tally.distinct == files; });
  }
  const double deliver_ms = ms_since(start);
  const long peak = status_kib("VmHWM");

  const auto stop_start = Clock::now();
  notifier.reset();
  const double stop_ms = ms_since(stop_start);
  fs::remove_all(root, ec);

  std::lock_guard lock(tally.mutex);
  const char* outcome = !settled ? "timeout" : tally.rescan ? "rescan" : "whole";
  std::printf(
      "files %zu, created in %.0f ms; %s after %.0f ms (%zu of %zu creations, %zu events)\n", files,
      create_ms, outcome, deliver_ms, tally.distinct, files, tally.events);
  std::printf("resident %ld KiB before, peak %ld KiB during the burst (+%ld KiB); stop %.1f ms\n",
              rss_before, peak, peak - rss_before, stop_ms);
  std::printf(
      "{\"files\":%zu,\"stall\":%s,\"outcome\":\"%s\",\"creations_seen\":%zu,\"events\":%zu,"
      "\"errors\":%zu,\"create_ms\":%.1f,\"deliver_ms\":%.1f,\"rss_before_kib\":%ld,"
      "\"peak_kib\":%ld,\"stop_ms\":%.2f}\n",
      files, stall ? "true" : "false", outcome, tally.distinct, tally.events, tally.errors,
      create_ms, deliver_ms, rss_before, peak, stop_ms);
  return settled ? 0 : 1;
}
