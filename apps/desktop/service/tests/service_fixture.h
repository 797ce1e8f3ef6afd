// A real store in a fresh temporary folder, an application state over it whose
// volume figures a test sets at will and whose log it records, and helpers to
// write, capture, inspect and hash files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlite.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/platform/testing/recorded_log.h"
#include "tidewell/platform/testing/temp_folder.h"
#include "tidewell/service/app_state.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::service::testing {

namespace fs = std::filesystem;

inline constexpr uint64_t kGiB = uint64_t{1} << 30;

// The disk a test stands in for. 1 TiB with plenty free by default.
struct FakeVolume {
  uint64_t available = 600 * kGiB;
  uint64_t total = 1024 * kGiB;
  // When set, the available figure of every query after the first (space that
  // other programs freed or took while a pass ran).
  std::optional<uint64_t> available_later;
  int fail_errno = 0;  // non-zero: every query fails with it
  int queries = 0;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the settings in force.
  void set_settings(const AppSettings& settings);
  void set_policy(const StoragePolicy& policy);

  fs::path write_file(const fs::path& path, const std::string& text);
  fs::path write_file(const fs::path& path, const std::vector<uint8_t>& bytes);
  std::string read_text(const fs::path& path);
  // A new version of the file at path; fails the test when none is recorded.
  storage::VersionRecord capture(const fs::path& path);

  // A separate connection for inspection and staging.
  storage::sql::Database inspect();
  void exec(const std::string& sql);
  int64_t count(const std::string& sql);

  // BLAKE3 of the file by b3sum, the independent oracle.
  std::string b3sum(const fs::path& path);
  // Every name in folder, sorted.
  std::vector<std::string> names_in(const fs::path& folder);

  const platform::testing::TempFolder folder_{"tidewell-service"};
  const fs::path dir_ = folder_.path();  // per-test folder
  fs::path root_;                        // data root
  fs::path src_;                         // the user's files
  std::shared_ptr<FakeVolume> volume_ = std::make_shared<FakeVolume>();
  platform::testing::RecordedLog log_;
  std::shared_ptr<storage::Store> store_;
  std::unique_ptr<AppState> state_;
};

// Clears the process-wide file hook however the test ends.
struct FileHookGuard {
  explicit FileHookGuard(platform::FileOpHook hook) { platform::set_file_op_hook(std::move(hook)); }
  ~FileHookGuard() { platform::set_file_op_hook(nullptr); }
};

// Deterministic incompressible bytes.
std::vector<uint8_t> random_bytes(size_t length, uint64_t seed);

}  // namespace tidewell::service::testing
