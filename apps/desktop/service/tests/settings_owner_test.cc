// The settings in force change only through their file: a write that fails
// leaves them as they were, one that succeeds is on disk before it is in force.
#include "tidewell/service/settings_owner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <variant>

#include "file_support.h"
#include "tidewell/platform/testing/file_faults.h"

namespace tidewell::service {
namespace {

using testing_support::TempFolder;

// Sets two flags that a default AppSettings leaves false, so a comparison with this value cannot
// pass on settings that were never changed.
AppSettings paused_settings() {
  AppSettings settings;
  settings.onboarding_complete = true;
  settings.protection_paused = true;
  return settings;
}

// Reads the file back through the real reader. Nothing comes back both for an absent file and for
// one that the reader refuses, so a nullopt here does not tell the two apart.
std::optional<AppSettings> on_disk(const fs::path& path) {
  const SettingsFileRead read = read_settings_file(path);
  if (const auto* settings = std::get_if<AppSettings>(&read)) return *settings;
  return std::nullopt;
}

TEST(SettingsOwnerTest, AWriteIsOnDiskAndInForce) {
  TempFolder folder;
  ProtectionControl protection(false);
  SettingsOwner owner(AppSettings{}, folder.path() / "settings.json");
  const ControlHold control(protection);

  ASSERT_TRUE(owner.write(paused_settings(), control));
  EXPECT_EQ(owner.current(), paused_settings());
  EXPECT_EQ(on_disk(owner.path()), paused_settings());
  EXPECT_TRUE(owner.read([](const AppSettings& settings) { return settings.protection_paused; }));
  EXPECT_EQ(owner.shared()->get(), paused_settings());
}

TEST(SettingsOwnerTest, AFailedWriteLeavesTheSettingsInForce) {
  TempFolder folder;
  ProtectionControl protection(false);
  SettingsOwner owner(AppSettings{}, folder.path() / "settings.json");
  const ControlHold control(protection);

  // The hook ignores the operation and the path, so whichever file operation consults it first
  // fails with ENOSPC, which is error 28 in the message expected below.
  platform::set_file_op_hook([](platform::FileOp, const fs::path&) { return ENOSPC; });
  Status written = owner.write(paused_settings(), control);
  // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
  // the hook set for later tests.
  platform::set_file_op_hook(nullptr);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().outermost(), "No space left on device (os error 28)");
  EXPECT_EQ(owner.current(), AppSettings{});
  EXPECT_EQ(on_disk(owner.path()), std::nullopt);
}

TEST(SettingsOwnerTest, AdoptingChangesOnlyWhatIsInForce) {
  TempFolder folder;
  ProtectionControl protection(false);
  SettingsOwner owner(AppSettings{}, folder.path() / "settings.json");
  {
    // The hold ends with this block, so the checks after it show that adopted settings outlast the
    // hold they were adopted under.
    const ControlHold control(protection);
    owner.adopt(paused_settings(), control);
  }
  EXPECT_EQ(owner.current(), paused_settings());
  EXPECT_FALSE(fs::exists(owner.path()));
  owner.set_warning(std::string("recovered"));
  EXPECT_EQ(owner.warning(), "recovered");
}

}  // namespace
}  // namespace tidewell::service
