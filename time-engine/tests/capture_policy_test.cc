// The capture policy over a real store: the volume figures are a stand-in whose
// free space shrinks as the store grows, so that pruning frees room as it would
// on a disk.
#include "capture_policy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "connection.h"
#include "store_support.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/stats.h"

namespace tidewell::engine {
namespace {

namespace fs = std::filesystem;

using testing_support::history_of;
using testing_support::random_text;
using testing_support::StoreFolders;
using testing_support::used_bytes;
using testing_support::write_file;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kVolumeTotal = 100 * kGiB;  // reserve: the 20 GiB floor
constexpr size_t kFileSize = 40 * 1024;

class CapturePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_.data_root = folders_.data;
    policy_.store = folders_.store;
    policy_.read_volume_space = [this](const fs::path& path) -> Result<VolumeFigures> {
      EXPECT_EQ(path, folders_.data);
      const uint64_t used = used_bytes(*folders_.store);
      return VolumeFigures{volume_capacity_ > used ? volume_capacity_ - used : 0, kVolumeTotal};
    };
  }

  fs::path write(const std::string& name, uint64_t seed, size_t size = kFileSize) {
    const fs::path path = folders_.root / name;
    write_file(path, random_text(size, seed));
    return path;
  }

  void capture(const fs::path& path) {
    auto captured = storage::capture_version(*folders_.store, path);
    ASSERT_TRUE(captured) << captured.error().chain();
  }

  // old.bin with two versions (the first superseded, so pruning may take it)
  // and new.bin not yet captured.
  fs::path superseded_history_and_a_new_file() {
    capture(write("old.bin", 1));
    capture(write("old.bin", 2));
    return write("new.bin", 3);
  }

  // Moves every version's capture time back by `age`, all to one instant.
  void age_history(std::chrono::hours age) {
    auto connection = folders_.store->lock();
    Status aged = connection->db.exec("UPDATE versions SET captured_at = '" +
                                      format_rfc3339(utc_now() - age) + "'");
    ASSERT_TRUE(aged) << aged.error().chain();
  }

  // Free space that leaves the estimate short of the reserve by `short_by`.
  void leave_short_of_reserve(uint64_t estimate, uint64_t short_by) {
    volume_capacity_ = used_bytes(*folders_.store) + storage::compute_safety_reserve(kVolumeTotal) +
                       estimate - short_by;
  }

  StoreFolders folders_;
  CapturePolicy policy_;
  uint64_t volume_capacity_ = 1000 * kGiB;
};

TEST_F(CapturePolicyTest, AFileLargerThanTheQuotaIsRefusedAtOnce) {
  const fs::path path = write("big.bin", 1, 11);
  const struct {
    uint64_t quota;
    std::optional<std::string> expected;
  } cases[] = {
      {10, "Time Engine snapshot estimate 11 exceeds quota 10"},
      // A file of exactly the quota passes this test.
      {11, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quota);
    policy_.quota_bytes = c.quota;
    Status status = check_capture_policy(policy_, path);
    if (c.expected) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().chain(), *c.expected);
      EXPECT_EQ(status.error().condition(), Condition::kEstimateExceedsQuota);
    } else {
      EXPECT_TRUE(status) << status.error().chain();
    }
  }
}

TEST_F(CapturePolicyTest, AFullQuotaIsPrunedBeforeTheCapture) {
  const fs::path path = superseded_history_and_a_new_file();
  const uint64_t used = used_bytes(*folders_.store);
  // Room for the new file only once one old version is gone.
  policy_.quota_bytes = used + kFileSize / 2;

  Status status = check_capture_policy(policy_, path);
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(history_of(*folders_.store, folders_.root / "old.bin").size(), 1u);
  EXPECT_LE(used_bytes(*folders_.store) + kFileSize, *policy_.quota_bytes);
}

TEST_F(CapturePolicyTest, AFullQuotaThatPruningCannotRelieveIsRefused) {
  capture(write("old.bin", 1));  // its newest version: never pruned
  const fs::path path = write("new.bin", 3);
  const uint64_t used = used_bytes(*folders_.store);
  policy_.quota_bytes = used + kFileSize - 1;

  Status status = check_capture_policy(policy_, path);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(),
            "Time Engine quota cannot make room: used=" + std::to_string(used) + " estimate=" +
                std::to_string(kFileSize) + " quota=" + std::to_string(*policy_.quota_bytes));
  EXPECT_EQ(status.error().condition(), Condition::kQuotaCannotMakeRoom);
  EXPECT_EQ(history_of(*folders_.store, folders_.root / "old.bin").size(), 1u);
}

TEST_F(CapturePolicyTest, ASafetyReserveShortfallIsThinnedFirst) {
  const fs::path path = superseded_history_and_a_new_file();
  // Three days old, both in one thinning bucket: thinning keeps the newer.
  age_history(std::chrono::hours(72));
  leave_short_of_reserve(kFileSize, 1);

  Status status = check_capture_policy(policy_, path);
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(history_of(*folders_.store, folders_.root / "old.bin").size(), 1u);
}

TEST_F(CapturePolicyTest, ASafetyReserveShortfallWithoutAQuotaIsRefused) {
  const fs::path path = superseded_history_and_a_new_file();
  leave_short_of_reserve(kFileSize, 1);
  const uint64_t free = volume_capacity_ - used_bytes(*folders_.store);

  // Without a quota there is no pruning target: thinning alone frees nothing
  // from history this young.
  Status status = check_capture_policy(policy_, path);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(),
            "Time Engine safety reserve reached: free=" + std::to_string(free) +
                " reserve=" + std::to_string(storage::compute_safety_reserve(kVolumeTotal)) +
                " estimate=" + std::to_string(kFileSize));
  EXPECT_EQ(status.error().condition(), Condition::kSafetyReserveReached);
  EXPECT_EQ(history_of(*folders_.store, folders_.root / "old.bin").size(), 2u);
}

TEST_F(CapturePolicyTest, ExactlyTheReserveLeftIsEnough) {
  const fs::path path = superseded_history_and_a_new_file();
  leave_short_of_reserve(kFileSize, 0);
  Status status = check_capture_policy(policy_, path);
  EXPECT_TRUE(status) << status.error().chain();
  EXPECT_EQ(history_of(*folders_.store, folders_.root / "old.bin").size(), 2u);
}

TEST_F(CapturePolicyTest, AMissingFileAndUnreadableFiguresAreReportedAsTheyCame) {
  Status missing = check_capture_policy(policy_, folders_.root / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(),
            "read snapshot metadata for " + (folders_.root / "gone.txt").string());
  EXPECT_TRUE(missing.error().is_io(ENOENT));

  policy_.read_volume_space = [](const fs::path& path) -> Result<VolumeFigures> {
    return read_volume_figures(
        path, [](const fs::path&) -> Result<VolumeSpace> { return fail(Error::io(EIO)); });
  };
  Status unreadable = check_capture_policy(policy_, write("a.txt", 1, 10));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().outermost(), "read free space for " + folders_.data.string());
  EXPECT_TRUE(unreadable.error().is_io(EIO));
}

}  // namespace
}  // namespace tidewell::engine
