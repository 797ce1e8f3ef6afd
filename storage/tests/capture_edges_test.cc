// Captures of files at the edges of what the system allows: times beyond what
// 64-bit nanoseconds hold, paths longer than PATH_MAX (MAX_PATH on Windows),
// folders that may be read but not searched (Linux).
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

#include "connection_lookups.h"
#include "store_fixture.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_times.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/restore.h"

#ifndef _WIN32
#include "tidewell/platform/testing/deep_folders.h"
#include "tidewell/platform/testing/unprivileged.h"
#endif

namespace tidewell::storage::testing {
namespace {

namespace pt = platform::testing;

class CaptureEdgesTest : public StoreTest {
 protected:
  // The versions stored for path, as a later reader reads them back.
  std::vector<VersionRecord> history(const fs::path& path) {
    auto connection = store_->lock();
    auto file_id = find_logical_file_by_path(*connection, path.string());
    EXPECT_TRUE(file_id && *file_id) << path;
    if (!file_id || !*file_id) return {};
    auto versions = list_file_versions(*connection, **file_id);
    EXPECT_TRUE(versions) << versions.error().chain();
    return versions ? *versions : std::vector<VersionRecord>{};
  }
};

TEST_F(CaptureEdgesTest, AFileDatedBeyondTheStoredSpanKeepsTheNearerEnd) {
  const auto far = pt::make_far_time_folder("tidewell-capture-far-" + std::to_string(::getpid()));
  const fs::path folder = far ? *far : src_;
  const struct {
    const char* name;
    int64_t seconds;
    UtcTime expected;
    const char* stored;
  } cases[] = {
      {"year-2500", 16738272000, kLatestUtcTime, "2262-04-11T23:47:15.999999999+00:00"},
#ifdef _WIN32
      // Windows' file times begin in 1601.
      {"year-1601", -11644387200, kEarliestUtcTime, "1677-09-22T00:00:00+00:00"},
#else
      {"year-1000", -30578774400, kEarliestUtcTime, "1677-09-22T00:00:00+00:00"},
#endif
  };
  std::string narrowed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / c.name;
    std::ofstream(file) << c.name;
    ASSERT_TRUE(pt::set_modified_time(file, timespec{c.seconds, 0}));
    auto raw = pt::raw_modified_time(file);
    ASSERT_TRUE(raw);
    if (raw->tv_sec != c.seconds) {
      narrowed += std::string(" ") + c.name;  // the file system narrowed the time
      continue;
    }
    auto record = capture_version(*store_, file);
    ASSERT_TRUE(record) << record.error().chain();
    ASSERT_TRUE(*record);
    EXPECT_EQ((*record)->modified_at, c.expected);
    EXPECT_EQ(text("SELECT modified_at FROM versions WHERE path = '" + file.string() + "'"),
              c.stored);
    const std::vector<VersionRecord> versions = history(file);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].modified_at, c.expected);
  }
  if (far) {
    std::error_code ignored;
    fs::remove_all(*far, ignored);
  }
  if (!narrowed.empty()) GTEST_SKIP() << "no file system here keeps these times:" << narrowed;
}

// A file "far below" at a path longer than one path may be in a system call:
// PATH_MAX on Linux, where it is made through descriptors a folder at a time;
// MAX_PATH on Windows, where the calls take it only in its verbatim form
// (\\?\C:\...). The store is given the plain path.
TEST_F(CaptureEdgesTest, AFileBelowAPathLongerThanOnePathMayBeIsCaptured) {
  fs::path leaf;
#ifdef _WIN32
  constexpr size_t kPathLimit = 260;  // MAX_PATH
  fs::path deep = src_;
  for (int i = 0; i < 6; ++i) deep /= std::string(100, 'd');
  ASSERT_TRUE(platform::create_directories(deep));
  leaf = deep / "leaf.txt";
  {
    auto file = platform::create_exclusive(leaf);
    ASSERT_TRUE(file) << file.error().chain();
    const std::string content = "far below";
    ASSERT_TRUE(platform::write_all(
        file->get(), {reinterpret_cast<const uint8_t*>(content.data()), content.size()}));
    ASSERT_TRUE(file->close());
  }
#else
  constexpr size_t kPathLimit = PATH_MAX;
  {
    auto deep = pt::make_deep_folder(src_, 20, std::string(250, 'd'));
    ASSERT_TRUE(deep) << deep.error().chain();
    ASSERT_TRUE(pt::write_file_in(deep->fd.get(), "leaf.txt", "far below"));
    leaf = deep->path / "leaf.txt";
  }
#endif
  ASSERT_GE(leaf.native().size(), kPathLimit);

  auto first = capture_version(*store_, leaf);
  auto again = capture_version(*store_, leaf);
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->path, leaf);
  EXPECT_EQ((*first)->file_size, 9u);
  auto bytes = preview_version_bytes(*store_, (*first)->id);
  ASSERT_TRUE(bytes) << bytes.error().chain();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "far below");
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_FALSE(*again) << "unchanged content is not stored twice";
#ifdef _WIN32
  EXPECT_TRUE(platform::remove_tree(src_ / std::string(100, 'd')));
#else
  EXPECT_TRUE(pt::remove_inside(src_));
#endif
}

#ifndef _WIN32
TEST_F(CaptureEdgesTest, AFolderThatMayNotBeSearchedKeepsItsCause) {
  // Listing needs read permission, reaching a name inside needs search
  // (execute) permission: without it the file is there but cannot be looked at.
  const fs::path unsearchable = src_ / "nx";
  const fs::path open_folder = src_ / "open";
  const fs::path data_root = dir_ / "unprivileged-store";
  fs::create_directories(unsearchable);
  fs::create_directories(open_folder);
  fs::create_directories(data_root);
  std::ofstream(unsearchable / "f") << "x";
  ASSERT_TRUE(pt::give_to_unprivileged(dir_));
  ASSERT_EQ(::chmod(unsearchable.c_str(), 0600), 0);

  auto seen = pt::run_unprivileged([&] {
    auto store = open_store(data_root);
    if (!store) return "open store: " + store.error().chain();
    std::string out;
    for (const fs::path& path : {unsearchable / "f", open_folder / "missing"}) {
      auto captured = capture_version(**store, path);
      out += captured ? std::string("captured") : captured.error().chain();
      out += "\n";
    }
    return out;
  });
  ::chmod(unsearchable.c_str(), 0700);
  if (!seen) GTEST_SKIP() << seen.error().chain();
  EXPECT_EQ(*seen, "read metadata " + (unsearchable / "f").string() +
                       ": Permission denied (os error 13)\n" +
                       "path does not exist: " + (open_folder / "missing").string() + "\n");
}
#endif

}  // namespace
}  // namespace tidewell::storage::testing
