#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dispatch_support.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/file.h"
#include "tidewell/service/app_data_folder.h"
#include "tidewell/service/settings.h"
#include "tidewell/storage/store.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "tidewell/platform/testing/test_volume.h"
#endif

namespace tidewell::service {
namespace {

using testing_support::eventually;
using testing_support::Json;
using testing_support::kFolderInTheWayError;
using testing_support::write_text;

class StartupFaults : public testing_support::ServiceFixture {
 protected:
  void SetUp() override {
    auto app = prepare_app_data_folder_in(folder_ / "data");
    ASSERT_TRUE(app) << app.error().chain();
    app_ = *app;
    docs_ = folder_ / "docs";
    fs::create_directories(docs_);
  }

  fs::path settings_path() const { return settings_path_in(app_); }

  void write_settings_with(std::vector<fs::path> roots) {
    AppSettings settings;
    settings.onboarding_complete = true;
    settings.protected_roots = std::move(roots);
    ASSERT_TRUE(write_settings(settings_path(), settings));
  }

  std::string watcher_error() {
    const Json status = ok("tidewell_status");
    return status["watcher_error"].is_string() ? status["watcher_error"].get<std::string>() : "";
  }

  fs::path app_;
  fs::path docs_;
};

// Settings damaged or edited by hand: the start never hangs, never protects
// what a save would have refused, says what it left out, and the next save,
// pause and resume write a good file whatever stood in its place.
TEST_F(StartupFaults, DamagedSettingsNeitherHangNorTrap) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> watcher_error_holds;  // {settings}: the settings path
    std::vector<std::string> watched;
  };
  const std::string data_root_text =
      "was dropped: Tidewell's own storage cannot be selected as a protected folder";
  // The root of the drive or file system that holds the data folder.
  const fs::path top = docs_.root_path();
  std::vector<Case> cases = {
      {"settings as a folder",
       [&] {
         fs::create_directory(settings_path());
         write_text(settings_path() / "kept", "x");
       },
       {"{settings} could not be read: Is a directory"},
       {}},
      {"the root as a protected folder",
       [&] {
         write_settings_with({top, docs_});
       },
       {"protected folder \"" + path_bytes(top) + "\" in {settings} " + data_root_text},
       {docs_.string()}},
      {"an empty and a relative protected folder",
       [&] {
         write_settings_with({"", "relative/folder", docs_});
       },
       {"protected folder \"\" in {settings} was dropped: it is empty",
        "protected folder \"relative/folder\" in {settings} was dropped: it is not an absolute "
        "path"},
       {docs_.string()}},
  };
#ifndef _WIN32
  cases.push_back({"settings as a link to /dev/zero",
                   [&] { fs::create_symlink("/dev/zero", settings_path()); },
                   {"{settings} could not be read: not a regular file"},
                   {}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_ = {};
    fs::remove_all(app_);
    ASSERT_TRUE(prepare_app_data_folder_in(folder_ / "data"));
    c.prepare();

    const auto began = std::chrono::steady_clock::now();
    start();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    const std::string error = watcher_error();
    for (std::string expected : c.watcher_error_holds) {
      expected.replace(expected.find("{settings}"), 10, path_bytes(settings_path()));
      EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
    EXPECT_EQ(ok("tidewell_status")["watched_roots"], Json(c.watched));

    ok("pause_engine");
    ok("resume_engine");
    save(Json::object());
    EXPECT_EQ(watcher_error(), "");
    auto kind = platform::lstat_path(settings_path());
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->type, platform::FileType::kRegular);
    EXPECT_FALSE(fs::exists(app_ / "settings.json.tmp"));
    const LoadedSettings reloaded = load_settings(settings_path());
    EXPECT_EQ(reloaded.warning, std::nullopt);
    EXPECT_EQ(reloaded.settings.protected_roots.size(), c.watched.size());
  }
}

// The program stopped, its version index was lost: the next start says so in
// the status, keeps the earlier versions aside, and goes on protecting.
TEST_F(StartupFaults, ALostVersionIndexIsReportedAndProtectionGoesOn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& database)> lose;
  };
  const Case cases[] = {
      {"index missing over its objects", [](const fs::path& db) { fs::remove(db); }},
      {"index truncated", [](const fs::path& db) { fs::resize_file(db, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_ = {};
    fs::remove_all(app_);
    ASSERT_TRUE(prepare_app_data_folder_in(folder_ / "data"));
    const fs::path file = docs_ / "report.txt";
    write_text(file, std::string(20000, 'a'));
    write_settings_with({docs_});

    start();
    ASSERT_TRUE(eventually([&] { return version_count(file) == 1; }));
    service_ = {};

    const fs::path data_root = data_root_in(app_);
    c.lose(data_root / storage::kMetadataFileName);
    start();
    const std::string error = watcher_error();
    EXPECT_NE(error.find("Tidewell's version index was missing"), std::string::npos) << error;
    EXPECT_NE(error.find((data_root / "set-aside-1").string()), std::string::npos) << error;
    EXPECT_FALSE(fs::is_empty(data_root / "set-aside-1" / "objects"));
    // The start's rescan captures the file into the new history, and changes
    // after it are captured as before.
    ASSERT_TRUE(eventually([&] { return version_count(file) == 1; }));
    write_text(file, std::string(20000, 'b'));
    ASSERT_TRUE(eventually([&] { return version_count(file) == 2; }));
  }
}

#ifndef _WIN32
// The data folder on a volume mounted read-only (a tmpfs of the test's own:
// root only, skipped otherwise): the start fails saying what it could not do,
// and where.
TEST_F(StartupFaults, AReadOnlyDataFolderNamesWhatCouldNotBeDoneAndWhere) {
  struct Case {
    const char* name;
    mode_t mode;        // of the data folder
    std::string chain;  // {app}: the data folder
  };
  const Case cases[] = {
      {"a private data folder", 0700,
       "open lock file {app}/time-engine/store.lock: Read-only file system (os error 30)"},
      {"a data folder still to be made private", 0755,
       "prepare the data folder {app}: Read-only file system (os error 30)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TestVolume volume(folder_ / "data");
    if (auto refused = volume.mount()) GTEST_SKIP() << *refused;
    ASSERT_TRUE(prepare_app_data_folder_in(folder_ / "data"));
    write_settings_with({docs_});
    start();
    service_ = {};
    ASSERT_EQ(::chmod(app_.c_str(), c.mode), 0);
    ASSERT_EQ(volume.make_read_only(), std::nullopt);

    StartupOptions options;
    options.app_data_folder = folder_ / "data";
    options.environment.log = log_.log();
    auto started = start_service(std::move(options));
    ASSERT_FALSE(started);
    std::string expected = c.chain;
    expected.replace(expected.find("{app}"), 5, app_.string());
    EXPECT_EQ(started.error().chain(), expected);
  }
}
#endif

// The page shows a command's outermost message alone; the log gets the whole
// chain, down to the operation and the path the system refused.
TEST_F(StartupFaults, AFailedCommandLogsItsWholeChain) {
  write_settings_with({docs_});
  start();
  const fs::path temporary = app_ / "settings.json.tmp";
  fs::create_directory(temporary);
  write_text(temporary / "in the way", "x");

  EXPECT_EQ(handler_error("pause_engine"), kFolderInTheWayError);
  const std::vector<platform::testing::LogEntry> logged = {
      {LogLevel::kNotice, "Tidewell command pause_engine failed: remove " + path_bytes(temporary) +
                              ": " + std::string(kFolderInTheWayError)}};
  EXPECT_EQ(log_.entries(), logged);

  ok("tidewell_status");
  EXPECT_EQ(log_.entries(), logged);
}

}  // namespace
}  // namespace tidewell::service
