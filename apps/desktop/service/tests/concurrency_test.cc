// Commands on one thread against a maintenance pass that runs on its
// own thread at the same time, as the maintenance thread does in the program.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service_fixture.h"
#include "tidewell/service/file_lists.h"
#include "tidewell/service/maintenance.h"
#include "tidewell/service/preview.h"
#include "tidewell/service/restore.h"

namespace tidewell::service::testing {
namespace {

// One thread captures ten more versions of a file, flips the storage policy, lists, previews and
// restores, while a second thread loops over maintenance passes on the same state. The loop ends
// once the stop flag is set, and the thread is joined before the pass count is read. The contents
// captured before the loop must stay readable and restorable through every round.
TEST_F(ServiceTest, CommandsRunWhileMaintenancePassesRunOnAnotherThread) {
  const fs::path file = write_file("notes.txt", "version 0");
  const storage::VersionRecord first = capture(file);
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread maintenance([&] {
    while (!stop.load()) {
      auto report = run_maintenance(*state_);
      EXPECT_TRUE(report) << report.error().chain();
      passes.fetch_add(1);
    }
  });

  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    write_file(file, "version " + std::to_string(i));
    capture(file);
    set_policy(i % 2 == 0 ? StoragePolicy::automatic() : StoragePolicy::unbounded());
    auto tracked = list_tracked_files(*state_);
    ASSERT_TRUE(tracked) << tracked.error().chain();
    auto history = version_history(*state_, file.string());
    ASSERT_TRUE(history) << history.error().chain();
    // The capture before the loop counts too, so round 1 expects 2 versions and round 10 expects
    // 11. A pass that dropped a version would show here.
    EXPECT_EQ(history->size(), static_cast<size_t>(i + 1));
    auto preview = preview_version(*state_, first.id.to_string());
    ASSERT_TRUE(preview) << preview.error().chain();
    EXPECT_EQ(*preview, PreviewPayload(TextPreview{"version 0", false}));
    auto copy = restore_as_copy(*state_, first.id.to_string(), file.string());
    ASSERT_TRUE(copy) << copy.error().chain();
    EXPECT_EQ(read_text(*copy), "version 0");
  }
  stop.store(true);
  maintenance.join();
  EXPECT_GT(passes.load(), 0);
}

}  // namespace
}  // namespace tidewell::service::testing
