// The fixture of the end-to-end tests: a whole engine with the real notifier
// over a real store and real time, and the reads that tell what the store made
// of a story. Waits are bounded; only a failing test waits them out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine_state_support.h"
#include "logical_files.h"
#include "store_support.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/engine/time_engine.h"
#include "tidewell/storage/restore.h"

#ifdef _WIN32
#include "tidewell/platform/testing/wine_setup.h"
#endif

namespace tidewell::engine::testing_support {

inline std::string hash_of(const std::string& content) {
  return storage::blake3_hex(
      std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}

class EngineEndToEndTest : public ::testing::Test {
 protected:
  fs::path in(const fs::path& rest) const { return folders_.in(rest); }

  void start(const std::vector<fs::path>& exclusions = {}) {
    start_over({folders_.root}, exclusions, folders_.data);
  }

  void start_over(const std::vector<fs::path>& roots, const std::vector<fs::path>& exclusions,
                  const fs::path& data) {
    EngineEnvironment environment;
    // The capture policy has tests of its own; here a full disk on the test
    // machine must not stand in the way.
    environment.read_volume_space = &roomy_volume;
    auto started = start_time_engine(folders_.store, roots, exclusions, data, EngineOptions{},
                                     control_, environment);
    ASSERT_TRUE(started) << started.error().chain();
    engine_.emplace(std::move(*started));
#ifdef _WIN32
    for (const fs::path& root : roots) platform::testing::list_folders_for_wine(root);
#endif
  }

  size_t versions_of(const fs::path& path) { return history_of(*folders_.store, path).size(); }

  bool newest_is_marker(const fs::path& path) { return folders_.newest_is_marker(path); }

  // Every logical file of the store, one text each: its current path below the
  // root (absolute when outside it), then " live" or " deleted"; in path order.
  std::vector<std::string> logical_files() {
    auto connection = folders_.store->lock();
    auto files = storage::list_logical_files(*connection);
    EXPECT_TRUE(files) << files.error().chain();
    std::vector<std::string> out;
    if (!files) return out;
    for (const auto& file : *files) {
      const fs::path relative = file.current_path.lexically_relative(folders_.root);
      const bool below = !relative.empty() && *relative.begin() != "..";
      out.push_back(with_slashes(path_bytes(below ? relative : file.current_path)) +
                    (file.deleted ? " deleted" : " live"));
    }
    return out;
  }

  // The id of the logical file tracked at the path; nil when there is none.
  Uuid logical_id(const fs::path& path) {
    const auto history = history_of(*folders_.store, path);
    return history.empty() ? Uuid() : history.front().logical_file_id;
  }

  // The bytes of the path's newest version, as a restore gives them back.
  std::optional<std::string> restored(const fs::path& path) {
    const auto history = history_of(*folders_.store, path);
    if (history.empty() || history.front().is_deleted) return std::nullopt;
    auto bytes = storage::preview_version_bytes(*folders_.store, history.front().id);
    EXPECT_TRUE(bytes) << bytes.error().chain();
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  StoreFolders folders_;
  std::shared_ptr<EngineControl> control_ = std::make_shared<EngineControl>();
  std::optional<TimeEngine> engine_;  // dropped first: stopped before the folders go
};

}  // namespace tidewell::engine::testing_support
