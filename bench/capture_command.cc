// tidewell-bench capture --data-root DIR SOURCE_DIR
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/walker.h"
#include "tidewell/storage/capture_batch.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/store.h"

namespace tidewell::bench {

namespace fs = std::filesystem;

namespace {

// Regular files found by the walk, handed to the capturing thread in batches so
// that the walk runs alongside the captures instead of before them. The walk's
// order (depth first, each folder's names sorted) is the order of the sorted
// full paths, so the captures still run in path order.
class FileFeed {
 public:
  void push(std::vector<fs::path> batch) {
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(std::move(batch));
    }
    ready_.notify_one();
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    ready_.notify_one();
  }
  // The next batch, or an empty one once the walk has finished.
  std::vector<fs::path> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return finished_ || !batches_.empty(); });
    if (batches_.empty()) return {};
    std::vector<fs::path> batch = std::move(batches_.front());
    batches_.pop_front();
    return batch;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<fs::path>> batches_;
  bool finished_ = false;
};

constexpr size_t kBatchSize = 256;
// At most this many failures of each kind are printed; all are counted.
constexpr uint64_t kPrintedFailures = 20;

struct WalkTotals {
  uint64_t bytes = 0;
  // One text per entry the walk could not read ("walk {path}: {why}").
  std::vector<std::string> errors;
  std::optional<Error> error;
};

// Which folder a path names, whatever its spelling: the store's own folder
// must be left out however it is reached.
struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool is(const platform::FileMetadata& metadata) const {
    return metadata.type == platform::FileType::kDirectory && metadata.device == device &&
           metadata.inode == inode;
  }
};

// Whether folder or one of its parents is the data root.
bool lies_inside(const fs::path& folder, const FolderIdentity& data_root) {
  for (fs::path at = folder;; at = at.parent_path()) {
    if (auto metadata = platform::stat_path(at); metadata && data_root.is(*metadata)) return true;
    if (at == at.parent_path()) return false;
  }
}

// Walks root (links are not followed) and feeds every regular file to feed,
// leaving out the data root and everything in it: the store's database and
// objects change with every capture and must never be captured themselves.
WalkTotals walk_regular_files(const fs::path& root, const FolderIdentity& data_root,
                              FileFeed& feed) {
  WalkTotals totals;
  std::vector<fs::path> batch;
  auto walked = platform::walk_tree(root, [&](const platform::WalkEntry& entry) {
    if (entry.error) {
      totals.errors.push_back("walk " + entry.path().string() + ": " + entry.error->chain());
      return platform::WalkAction::kContinue;
    }
    if (entry.type == platform::FileType::kDirectory) {
      auto metadata = platform::lstat_path(entry.path());
      return metadata && data_root.is(*metadata) ? platform::WalkAction::kSkip
                                                 : platform::WalkAction::kContinue;
    }
    if (entry.type != platform::FileType::kRegular) return platform::WalkAction::kContinue;
    if (auto metadata = platform::lstat_path(entry.path())) totals.bytes += metadata->size;
    batch.push_back(entry.path());
    if (batch.size() == kBatchSize) feed.push(std::exchange(batch, {}));
    return platform::WalkAction::kContinue;
  });
  if (!batch.empty()) feed.push(std::move(batch));
  if (!walked) totals.error = std::move(walked.error());
  feed.finish();
  return totals;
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
  // Every root absolute from the start, in the store's own normalized form, so
  // that what is walked, what is captured and what is left out all name the
  // same places whatever the working folder.
  for (fs::path* root : {&data_root, &source}) {
    auto absolute = storage::normalize_path(*root);
    if (!absolute) {
      std::fprintf(stderr, "capture: %s\n", absolute.error().chain().c_str());
      return 2;
    }
    *root = std::move(*absolute);
  }
  auto store = storage::open_store(data_root);
  if (!store) {
    std::fprintf(stderr, "capture: %s\n", store.error().chain().c_str());
    return 1;
  }
  auto data_root_metadata = platform::stat_path(data_root);
  if (!data_root_metadata) {
    std::fprintf(stderr, "capture: data root %s: %s\n", data_root.c_str(),
                 data_root_metadata.error().chain().c_str());
    return 1;
  }
  const FolderIdentity data_root_identity{data_root_metadata->device, data_root_metadata->inode};
  if (lies_inside(source, data_root_identity)) {
    std::fprintf(stderr, "capture: source folder %s lies inside the data root %s\n", source.c_str(),
                 data_root.c_str());
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  FileFeed feed;
  WalkTotals walk;
  std::jthread walker([&] { walk = walk_regular_files(source, data_root_identity, feed); });
  uint64_t files = 0, new_versions = 0, unchanged = 0, failed = 0;
  auto count = [&](std::vector<storage::CapturedFile> done) {
    for (storage::CapturedFile& file : done) {
      if (!file.outcome) {
        if (++failed <= kPrintedFailures) {
          std::fprintf(stderr, "capture %s: %s\n", file.path.c_str(),
                       file.outcome.error().chain().c_str());
        }
      } else if (*file.outcome) {
        ++new_versions;
      } else {
        ++unchanged;
      }
    }
  };
  {
    storage::CaptureBatch batch(*store);
    for (std::vector<fs::path> paths = feed.pop(); !paths.empty(); paths = feed.pop()) {
      for (fs::path& file : paths) {
        ++files;
        count(batch.add(std::move(file)));
      }
    }
    count(batch.finish());
  }
  walker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (walk.error) {
    std::fprintf(stderr, "capture: walk %s: %s\n", source.c_str(), walk.error->chain().c_str());
    return 1;
  }
  for (size_t i = 0; i < walk.errors.size() && i < kPrintedFailures; ++i) {
    std::fprintf(stderr, "capture: %s\n", walk.errors[i].c_str());
  }
  failed += walk.errors.size();
  const double mib_per_s =
      seconds > 0 ? static_cast<double>(walk.bytes) / (1 << 20) / seconds : 0.0;
  std::printf(
      "{\"files\": %llu, \"bytes\": %llu, \"new_versions\": %llu, \"unchanged\": %llu, "
      "\"failed\": %llu, \"seconds\": %.3f, \"mib_per_s\": %.1f}\n",
      static_cast<unsigned long long>(files), static_cast<unsigned long long>(walk.bytes),
      static_cast<unsigned long long>(new_versions), static_cast<unsigned long long>(unchanged),
      static_cast<unsigned long long>(failed), seconds, mib_per_s);
  return failed == 0 ? 0 : 1;
}

}  // namespace tidewell::bench
