// A real version store in a temporary folder beside a protected root, and the
// reads the engine tests make of it: a path's history, the live paths, the
// used bytes. Every read takes the store's connection lock like any other user.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection_lookups.h"
#include "file_support.h"
#include "tidewell/platform/testing/eventually.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/stats.h"
#include "tidewell/storage/store.h"

namespace tidewell::engine::testing_support {

namespace fs = std::filesystem;

// The versions of the logical file tracked at the path, newest first; empty
// when nothing is tracked there.
inline std::vector<storage::VersionRecord> history_of(storage::Store& store, const fs::path& path) {
  auto connection = store.lock();
  // The store keeps paths with the system's own separator; tests may write "/".
  auto id = storage::find_logical_file_by_path(
      *connection, storage::path_to_store_text(fs::path(path).make_preferred()));
  EXPECT_TRUE(id) << id.error().chain();
  if (!id || !*id) return {};
  auto versions = storage::list_file_versions(*connection, **id);
  EXPECT_TRUE(versions) << versions.error().chain();
  return versions ? *versions : std::vector<storage::VersionRecord>{};
}

inline std::vector<fs::path> live_paths(storage::Store& store) {
  auto live = storage::list_live_paths(store);
  EXPECT_TRUE(live) << live.error().chain();
  return live ? *live : std::vector<fs::path>{};
}

inline uint64_t used_bytes(storage::Store& store) {
  auto used = storage::store_used_bytes(store);
  EXPECT_TRUE(used) << used.error().chain();
  return used ? *used : 0;
}

// The protected root "root" and the data root "data" side by side in one
// temporary folder, with the store open.
struct StoreFolders {
  StoreFolders() {
    std::filesystem::create_directories(root);
    auto opened = storage::open_store(data);
    EXPECT_TRUE(opened) << opened.error().chain();
    if (opened) store = std::move(*opened);
  }

  fs::path in(const fs::path& rest) const { return root / rest; }

  // Writes the file and captures it, as an earlier run would have.
  void track(const fs::path& path, const std::string& content = "tracked") const {
    write_file(path, content);
    auto captured = storage::capture_version(*store, path);
    ASSERT_TRUE(captured) << captured.error().chain();
  }

  bool newest_is_marker(const fs::path& path) const {
    const auto history = history_of(*store, path);
    return !history.empty() && history.front().is_deleted;
  }

  TempFolder tmp;
  fs::path root = tmp / "root";
  fs::path data = tmp / "data";
  std::shared_ptr<storage::Store> store;
};

// Bytes that zstd cannot shrink (SplitMix64), so a file's stored size is
// about its own size.
inline std::string random_text(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  uint64_t state = seed;
  for (char& c : out) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    c = static_cast<char>((z ^ (z >> 31)) & 0xFF);
  }
  return out;
}

using platform::testing::a_step_ends_after;
using platform::testing::eventually;

}  // namespace tidewell::engine::testing_support
