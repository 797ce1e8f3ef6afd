// tidewell-bench capture --data-root DIR SOURCE_DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/store.h"

namespace tidewell::bench {

namespace fs = std::filesystem;

namespace {

// Regular files under root, links not followed, in path order.
std::vector<fs::path> regular_files(const fs::path& root, uint64_t& bytes) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    // One look at the entry itself answers both questions: is it a regular
    // file (links are not followed), and how big is it.
    auto metadata = platform::lstat_path(it->path());
    if (metadata && metadata->type == platform::FileType::kRegular) {
      files.push_back(it->path());
      bytes += metadata->size;
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int run_capture(Args args) {
  fs::path data_root;
  fs::path source;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data-root" && i + 1 < args.size()) {
      data_root = args[++i];
    } else if (source.empty()) {
      source = args[i];
    } else {
      std::fprintf(stderr, "capture: unexpected argument '%s'\n", std::string(args[i]).c_str());
      return 2;
    }
  }
  if (data_root.empty() || source.empty()) {
    std::fputs("usage: tidewell-bench capture --data-root DIR SOURCE_DIR\n", stderr);
    return 2;
  }
  auto store = storage::open_store(data_root);
  if (!store) {
    std::fprintf(stderr, "capture: %s\n", store.error().chain().c_str());
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  uint64_t bytes = 0;
  const std::vector<fs::path> files = regular_files(source, bytes);
  uint64_t new_versions = 0, unchanged = 0, failed = 0;
  for (const fs::path& file : files) {
    auto result = storage::capture_version(**store, file);
    if (!result) {
      if (++failed <= 20) std::fprintf(stderr, "capture %s: %s\n", file.c_str(), result.error().chain().c_str());
    } else if (*result) {
      ++new_versions;
    } else {
      ++unchanged;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mib_per_s = seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0.0;
  std::printf(
      "{\"files\": %zu, \"bytes\": %llu, \"new_versions\": %llu, \"unchanged\": %llu, "
      "\"failed\": %llu, \"seconds\": %.3f, \"mib_per_s\": %.1f}\n",
      files.size(), static_cast<unsigned long long>(bytes),
      static_cast<unsigned long long>(new_versions), static_cast<unsigned long long>(unchanged),
      static_cast<unsigned long long>(failed), seconds, mib_per_s);
  return failed == 0 ? 0 : 1;
}

}  // namespace tidewell::bench
