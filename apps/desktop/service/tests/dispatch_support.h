// A service started the way the program starts it, on temporary folders, and
// commands sent through the dispatcher; what the service and the commands log
// is recorded in log_. The process's HOME and XDG folders point into a
// temporary folder before main runs (and before any thread), so no test
// touches the user's own folders or launch-at-login registration.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "dispatch_json.h"
#include "file_support.h"
#include "test_environment.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/autostart.h"
#include "tidewell/platform/testing/eventually.h"
#include "tidewell/platform/testing/recorded_log.h"
#include "tidewell/service/dispatch.h"
#include "tidewell/service/service_startup.h"

namespace tidewell::service::testing_support {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Set once, before main: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME below a fresh
// temporary folder of this test process, removed when the process ends, and
// launch at login kept inside the process (test_environment.h).
inline const fs::path& test_home() {
  static const TempFolder folder("tidewell-home");
  static const fs::path home = [] {
    const fs::path& path = folder.path();
    set_environment("HOME", path_bytes(path));
    set_environment("XDG_DATA_HOME", path_bytes(path / ".local" / "share"));
    set_environment("XDG_CONFIG_HOME", path_bytes(path / ".config"));
    isolate_launch_at_login();
    return path;
  }();
  return home;
}
inline const bool kTestHomeSet = !test_home().empty();

// The error text of a file made or removed where a folder stands.
#ifdef _WIN32
inline constexpr std::string_view kFolderInTheWayError = "Access denied (os error 5)";
#else
inline constexpr std::string_view kFolderInTheWayError = "Is a directory (os error 21)";
#endif

// The answer read back from its text; null when there is none.
inline Json answer_of(const DispatchOutcome& outcome) {
  if (outcome.result_text.empty()) return Json();
  return Json::parse(outcome.result_text, nullptr, /*allow_exceptions=*/false);
}

using platform::testing::a_step_ends_after;
using platform::testing::eventually;

class ServiceFixture : public ::testing::Test {
 protected:
  void start(ServiceEnvironment environment = {},
             std::chrono::milliseconds maintenance_interval = kMaintenanceInterval) {
    StartupOptions options;
    options.app_data_folder = folder_ / "data";
    options.environment = std::move(environment);
    options.environment.log = log_.log();
    options.maintenance_interval = maintenance_interval;
    auto started = start_service(std::move(options));
    ASSERT_TRUE(started) << started.error().chain();
    service_ = std::move(*started);
  }

  AppState& state() { return *service_.state; }

  DispatchOutcome call(std::string_view command, const Json& args = Json::object()) {
    return invoke_dispatcher(service_.state.get(), command, args, hooks_);
  }
  // The answer of a command that must succeed.
  Json ok(std::string_view command, const Json& args = Json::object()) {
    DispatchOutcome outcome = call(command, args);
    EXPECT_TRUE(outcome.answered()) << command << ": " << outcome.error_text;
    return answer_of(outcome);
  }
  // The error text of a command that must fail, or refuse its input, in its
  // handler (which of the two: command_input_test.cc).
  std::string handler_error(std::string_view command, const Json& args = Json::object()) {
    DispatchOutcome outcome = call(command, args);
    EXPECT_TRUE(outcome.status == DispatchStatus::kHandlerFailed ||
                outcome.status == DispatchStatus::kInputRefused)
        << outcome.result_text;
    return outcome.error_text;
  }
  Json save(const Json& input) { return ok("save_settings", Json{{"input", input}}); }
  std::string save_error(const Json& input) {
    return handler_error("save_settings", Json{{"input", input}});
  }

  size_t version_count(const fs::path& file) {
    return ok("version_history", Json{{"path", path_bytes(file)}}).size();
  }

  void TearDown() override {
    service_ = {};
    (void)platform::set_launch_at_login(false);
  }

  CommandHooks logging_hooks() const {
    CommandHooks hooks;
    hooks.log = log_.log();
    return hooks;
  }

  TempFolder folder_;
  platform::testing::RecordedLog log_;
  CommandHooks hooks_ = logging_hooks();
  RunningService service_;
};

}  // namespace tidewell::service::testing_support
