// An application state over real folders: a protected root and the
// application data folder (settings file and data root) in one temporary
// folder, a real store, and the volume figures of a roomy disk unless a test
// gives others. Waits poll a condition until a bounded deadline; only a failing
// test waits it out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection_lookups.h"
#include "file_support.h"
#include "tidewell/platform/testing/eventually.h"
#include "tidewell/platform/volume.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/settings.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/store.h"

namespace tidewell::service::testing_support {

namespace fs = std::filesystem;

inline constexpr uint64_t kGiB = uint64_t{1} << 30;

// A disk of 2 TiB with 1 TiB free: above every Safety Reserve and quota.
inline Result<platform::VolumeSpace> roomy_volume(const fs::path&) {
  return platform::VolumeSpace{1024 * kGiB, 1024 * kGiB, 2048 * kGiB, 4096};
}

using platform::testing::a_step_ends_after;
using platform::testing::eventually;

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  write_text(path, content);
}

struct ServiceFolders {
  ServiceFolders() {
    fs::create_directories(root);
    fs::create_directories(app);
    auto opened = storage::open_store(data);
    EXPECT_TRUE(opened) << opened.error().chain();
    if (opened) store = std::move(*opened);
  }

  // Settings that protect the given folders (the root when none are given).
  AppSettings protecting(std::vector<fs::path> roots = {}) const {
    AppSettings settings;
    settings.onboarding_complete = true;
    settings.protected_roots = roots.empty() ? std::vector<fs::path>{root} : std::move(roots);
    return settings;
  }

  std::unique_ptr<AppState> state(const AppSettings& settings,
                                  ServiceEnvironment environment = roomy()) const {
    return std::make_unique<AppState>(store, settings, app / "settings.json", data,
                                      std::move(environment));
  }

  static ServiceEnvironment roomy() {
    ServiceEnvironment environment;
    environment.volume_query = &roomy_volume;
    return environment;
  }

  // How many versions the file at path has.
  size_t versions_of(const fs::path& path) const {
    auto connection = store->lock();
    auto id = storage::find_logical_file_by_path(*connection, storage::path_to_store_text(path));
    if (!id || !*id) return 0;
    auto versions = storage::list_file_versions(*connection, **id);
    return versions ? versions->size() : 0;
  }

  TempFolder tmp;
  fs::path root = tmp / "root";
  fs::path app = tmp / "app";
  fs::path data = app / "time-engine";
  std::shared_ptr<storage::Store> store;
};

inline bool scan_running(AppState& state) {
  return state.scan_status->with([](const ScanStatus& status) { return status.running; });
}

// Waits until no scan run is in progress; false at the deadline.
inline bool scan_ends(AppState& state) {
  return eventually([&] { return !scan_running(state); });
}

}  // namespace tidewell::service::testing_support
