/*
 * Checks the maintenance pass, which thins a store by retention, prunes it toward a quota and the
 * volume's free-space reserve, and reports sizes and whether someone must act. The fixture's
 * volume is simulated, so a test sets total and free space, runs a pass and compares the report
 * with the rows and bytes left. The free space does not grow by itself when versions are pruned,
 * which matters for `action_required`.
 */
#include "tidewell/service/maintenance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "record_json.h"
#include "service_fixture.h"
#include "tidewell/service/quota.h"
#include "tidewell/storage/pins.h"
#include "tidewell/storage/stats.h"

namespace tidewell::service::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The reserve is a tenth of the volume's total, so it must change together with the total set in
// `SetUp`.
constexpr uint64_t kReserve = 20 * kGiB;  // of a 200 GiB volume
constexpr uint64_t kVersionBytes = 10'000;

class MaintenanceTest : public ServiceTest {
 protected:
  // 100 GiB free is far above the 20 GiB reserve, so no pass sees a shortfall unless its test
  // lowers the figure.
  void SetUp() override {
    ServiceTest::SetUp();
    volume_->total = 200 * kGiB;
    volume_->available = 100 * kGiB;
  }
  // One file with `count` versions of incompressible content, oldest first.
  std::vector<storage::VersionRecord> file_with_versions(const fs::path& name, int count) {
    // Each round overwrites the same file and captures it. The last argument to `random_bytes` is
    // 100 plus the versions so far plus the name's length, so it changes from version to version:
    // 105, 106, 107 for a.bin, and the same run for b.bin.
    std::vector<storage::VersionRecord> versions;
    for (int i = 0; i < count; ++i) {
      versions.push_back(capture(write_file(
          name, random_bytes(kVersionBytes, 100 + versions.size() + name.native().size()))));
    }
    return versions;
  }
  uint64_t used() {
    auto bytes = storage::store_used_bytes(*store_);
    EXPECT_TRUE(bytes) << bytes.error().chain();
    return bytes ? *bytes : 0;
  }
  // Reads the first chunk only, so it stands for a whole version just when that version has a
  // single chunk. It must be called before a pass removes the chunk's row.
  uint64_t compressed_of(const storage::VersionRecord& v) {
    return static_cast<uint64_t>(
        count("SELECT compressed_len FROM chunks WHERE hash = '" + v.chunks.at(0).hash + "'"));
  }
  // `now` can be fixed by a test whose versions have chosen ages. A failed pass is recorded and
  // yields an empty report, so the checks after it still run.
  MaintenanceReport pass(const StoragePolicy& policy, UtcTime now = utc_now()) {
    auto report =
        run_maintenance_pass(*store_, policy, root_, state_->environment.volume_query, now);
    EXPECT_TRUE(report) << report.error().chain();
    return report ? *report : MaintenanceReport{};
  }
  int64_t versions() { return count("SELECT COUNT(*) FROM versions"); }
};

TEST_F(MaintenanceTest, AShortfallOfFreeSpacePrunesTheOldestVersionsTowardIt) {
  const auto history = file_with_versions("a.bin", 5);
  const uint64_t before = used();
  // Short of the reserve by two and a half versions: three must go.
  const uint64_t shortfall = compressed_of(history[0]) * 5 / 2;
  volume_->available = kReserve - shortfall;

  const MaintenanceReport report = pass(StoragePolicy::unbounded());
  EXPECT_EQ(report.storage_before_bytes, before);
  EXPECT_EQ(report.storage_after_bytes, used());
  EXPECT_LE(report.storage_after_bytes, before - shortfall);
  // The shortfall does not show up as a quota: the report still gives the value for no quota.
  EXPECT_EQ(report.target_quota_bytes, kNoQuotaSentinel);
  EXPECT_EQ(report.safety_reserve_bytes, kReserve);
  EXPECT_EQ(report.disk_free_bytes, kReserve - shortfall);
  EXPECT_TRUE(report.action_required);  // the disk itself is still short
  EXPECT_EQ(versions(), 2);
  // The newest version is among the two that stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions WHERE id = '" + history[4].id.to_string() + "'"),
            1);
}

TEST_F(MaintenanceTest, FreeSpaceBackAboveTheReserveAtTheEndNeedsNoAction) {
  file_with_versions("a.bin", 3);
  // One byte short when the pass starts, exactly at the reserve at its later reading. The report
  // uses the later one, and being equal to the reserve is enough.
  volume_->available = kReserve - 1;
  volume_->available_later = kReserve;
  const MaintenanceReport report = pass(StoragePolicy::unbounded());
  EXPECT_EQ(report.disk_free_bytes, kReserve);
  EXPECT_FALSE(report.action_required);
}

TEST_F(MaintenanceTest, AShortfallLargerThanTheStoreTargetsZero) {
  file_with_versions("a.bin", 3);
  file_with_versions("b.bin", 2);
  // The shortfall is now the full 20 GiB, far more than the store holds. Pruning still stops at
  // one version per file, so action stays required.
  volume_->available = 0;
  const MaintenanceReport report = pass(StoragePolicy::unbounded());
  // Only the newest payload of each file may stay.
  EXPECT_EQ(versions(), 2);
  EXPECT_TRUE(report.action_required);
}

TEST_F(MaintenanceTest, RetentionThinsWithoutAPrune) {
  const auto history = file_with_versions("a.bin", 5);
  // The four older versions two hours old, in one 30-minute bucket: retention
  // keeps the newest of them.
  const auto now = utc_now();
  const int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Integer division rounds down to the start of a 30-minute bucket. With `now_s` 10000, 2800 /
  // 1800 gives 1 and the bucket starts at 1800, so the versions land at 1801 to 1804, inside one
  // bucket wherever `now` falls.
  const int64_t bucket = (now_s - 7200) / 1800 * 1800;
  for (int i = 0; i < 4; ++i) {
    exec("UPDATE versions SET captured_at = '" +
         format_rfc3339(UtcTime(std::chrono::seconds(bucket + 1 + i))) + "' WHERE id = '" +
         history[i].id.to_string() + "'");
  }
  const uint64_t before = used();
  // Taken before the pass, while the chunk rows exist. The three oldest go; history[3], the newest
  // of its bucket, and history[4] stay.
  const uint64_t thinned =
      compressed_of(history[0]) + compressed_of(history[1]) + compressed_of(history[2]);

  const MaintenanceReport report = pass(StoragePolicy::unbounded(), now);
  EXPECT_EQ(report.storage_before_bytes, before);
  EXPECT_EQ(report.storage_after_bytes, before - thinned);
  EXPECT_FALSE(report.action_required);
  EXPECT_EQ(versions(), 2);
}

TEST_F(MaintenanceTest, PinnedVersionsKeepTheStoreAboveAFixedQuota) {
  const auto history = file_with_versions("a.bin", 4);
  // The pins hold as long as these objects live. Three versions are pinned and the fourth is the
  // newest, so nothing can be removed.
  std::vector<storage::VersionPin> pins;
  for (int i = 0; i < 3; ++i) {
    auto pin = storage::pin_version(*store_, history[i].id);
    ASSERT_TRUE(pin);
    pins.push_back(std::move(*pin));
  }
  const uint64_t before = used();
  const MaintenanceReport report = pass(StoragePolicy::fixed(before / 2));
  EXPECT_EQ(report.storage_after_bytes, before);
  EXPECT_EQ(report.target_quota_bytes, before / 2);
  EXPECT_TRUE(report.action_required);
  EXPECT_EQ(versions(), 4);

  // Destroying the pins releases the versions, and the same quota can then be met.
  pins.clear();
  const MaintenanceReport unpinned = pass(StoragePolicy::fixed(before / 2));
  EXPECT_LE(unpinned.storage_after_bytes, before / 2);
  EXPECT_FALSE(unpinned.action_required);
}

TEST_F(MaintenanceTest, OnlyNewestVersionsLeftAboveAFixedQuotaStillNeedAction) {
  file_with_versions("a.bin", 1);
  file_with_versions("b.bin", 1);
  // Even a quota of zero does not remove a file's only version, so the store stays as it was and
  // the report asks for action.
  const MaintenanceReport report = pass(StoragePolicy::fixed(0));
  EXPECT_EQ(report.target_quota_bytes, 0u);
  EXPECT_EQ(report.storage_after_bytes, report.storage_before_bytes);
  EXPECT_TRUE(report.action_required);
}

TEST_F(MaintenanceTest, AFixedQuotaOfTheLargestValueIsNoQuota) {
  file_with_versions("a.bin", 3);
  volume_->available = kReserve;  // exactly at the reserve: no shortfall
  const MaintenanceReport fixed = pass(StoragePolicy::fixed(kNoQuotaSentinel));
  const MaintenanceReport unbounded = pass(StoragePolicy::unbounded());
  // Neither pass removes anything, so the second starts from the same store and the two reports
  // can be compared whole.
  EXPECT_EQ(fixed, unbounded);
  EXPECT_EQ(fixed.target_quota_bytes, kNoQuotaSentinel);
  EXPECT_FALSE(fixed.action_required);
  EXPECT_EQ(versions(), 3);
}

TEST_F(MaintenanceTest, TheAutomaticQuotaFollowsTheFreeSpace) {
  file_with_versions("a.bin", 2);
  // The first two rows differ by one byte and show the step at 30 GiB, from 2 to 5 GiB. Both lie
  // below this volume's reserve of 102.4 GiB, yet the reported target is still the quota.
  for (const auto& [available, quota] :
       {std::pair{30 * kGiB - 1, 2 * kGiB}, std::pair{30 * kGiB, 5 * kGiB},
        std::pair{500 * kGiB, 50 * kGiB}}) {
    volume_->total = 1024 * kGiB;
    volume_->available = available;
    const MaintenanceReport report = pass(StoragePolicy::automatic());
    EXPECT_EQ(report.target_quota_bytes, quota);
    EXPECT_EQ(report.safety_reserve_bytes, 1024 * kGiB / 10);
  }
}

TEST_F(MaintenanceTest, TheCommandUsesThePolicyInForce) {
  file_with_versions("a.bin", 2);
  // An unusual number, so finding it in the report shows that the policy was read from the state.
  set_policy(StoragePolicy::fixed(123'456'789));
  auto report = run_maintenance(*state_);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->target_quota_bytes, 123'456'789u);
}

TEST_F(MaintenanceTest, AFailedVolumeQueryIsTheSystemsErrorAlone) {
  volume_->fail_errno = EIO;
  auto report = run_maintenance_pass(*store_, StoragePolicy::automatic(), root_,
                                     state_->environment.volume_query);
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().is_io(EIO));
  // A single message means that no context was wrapped around the system's error.
  EXPECT_EQ(report.error().messages().size(), 1u);
}

TEST_F(MaintenanceTest, TemporariesAKilledWriterLeftAmongTheObjectsGoAfterAnHour) {
  const fs::path prefix = root_ / "objects" / "ab";
  fs::create_directories(prefix);
  const auto now = utc_now();
  // File times use their own clock, so both are read together to make the ages agree with the
  // `now` given to the pass.
  const auto file_now = fs::file_time_type::clock::now();
  struct File {
    const char* name;
    std::chrono::seconds age;
  };
  // The first three are over an hour old, one by a single second, and go. The fourth is ten
  // minutes old and may belong to a writer still at work. The fifth is a finished object, which
  // age does not touch. In the look-alikes, abcd is too short for a 64-digit hash and draft is not
  // an id.
  const File files[] = {
      {".ab0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd.zst.0f1e2d3c-4b5a-4978-"
       "8695-a4b3c2d1e0f0.tmp",
       2h},
      {".tidewell-restore-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f1.tmp", 3601s},
      {".object.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f3.tmp", 2h},
      {".ab0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd.zst.0f1e2d3c-4b5a-4978-"
       "8695-a4b3c2d1e0f2.tmp",
       10min},
      {"ab0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd.zst", 5h},
      // Only the store's own names go, however old a look-alike is.
      {"notes.tmp", 5h},
      {".notes.tmp", 5h},
      {".abcd.zst.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f4.tmp", 5h},
      {".tidewell-restore-draft.tmp", 5h},
  };
  for (const File& f : files) {
    write_file(prefix / f.name, "partial");
    // Set after the write, which would otherwise reset the time to the present.
    fs::last_write_time(prefix / f.name, file_now - f.age);
  }
  pass(StoragePolicy::unbounded(), now);
  EXPECT_THAT(names_in(prefix),
              ElementsAre(".ab0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd.zst."
                          "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f2.tmp",
                          ".abcd.zst.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f4.tmp", ".notes.tmp",
                          ".tidewell-restore-draft.tmp",
                          "ab0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd.zst",
                          "notes.tmp"));
}

TEST(MaintenanceReportJsonTest, KeysInDeclaredOrder) {
  // The values are matched to the fields by position, so reordering the struct changes what this
  // test checks.
  const MaintenanceReport report{1, 2, 18446744073709551615ULL, 21474836480ULL, 5, true};
  EXPECT_EQ(maintenance_report_json(report).dump(),
            R"({"storage_before_bytes":1,"storage_after_bytes":2,)"
            R"("target_quota_bytes":18446744073709551615,"safety_reserve_bytes":21474836480,)"
            R"("disk_free_bytes":5,"action_required":true})");
}

}  // namespace
}  // namespace tidewell::service::testing
