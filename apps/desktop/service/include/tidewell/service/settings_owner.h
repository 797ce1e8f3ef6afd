// The settings in force and their file: the only writer of settings.json once
// the service has started, and the one place that tells what the settings are.
// A change is written to the file first and takes effect only once the write
// succeeded, under the caller's hold of the control lock (so one change at a
// time); reading the settings takes their own lock alone. The settings are
// shared with the maintenance thread, which may outlive the application state.
// The recovery warning of the start's load lives here too, until a save.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tidewell/common/result.h"
#include "tidewell/service/guarded.h"
#include "tidewell/service/protection_control.h"
#include "tidewell/service/settings.h"

namespace tidewell::service {

namespace fs = std::filesystem;

class SettingsOwner {
 public:
  // The settings as loaded from path; no warning yet.
  SettingsOwner(AppSettings loaded, fs::path path);
  SettingsOwner(const SettingsOwner&) = delete;
  SettingsOwner& operator=(const SettingsOwner&) = delete;

  // A copy of the settings in force.
  AppSettings current() const { return current_->get(); }
  // Runs f(const AppSettings&) under the settings' lock and returns its answer.
  template <class F>
  decltype(auto) read(F&& f) const {
    return current_->with(
        [&](const AppSettings& settings) { return std::forward<F>(f)(settings); });
  }
  // settings.json in the application data folder.
  const fs::path& path() const { return path_; }
  // The settings for a thread that may outlive the state (maintenance).
  const std::shared_ptr<Guarded<AppSettings>>& shared() const { return current_; }

  // Writes next to the file and, once written, makes it the settings in force.
  // A failure (the file's own error) leaves the settings in force as they were.
  Status write(const AppSettings& next, const ControlHold& control);
  // Makes next the settings in force without writing the file: for a state
  // whose file was already written (tests, a start-up that loaded it).
  void adopt(AppSettings next, const ControlHold& control);

  std::optional<std::string> warning() const { return warning_.get(); }
  void set_warning(std::optional<std::string> text) { warning_.set(std::move(text)); }

 private:
  const std::shared_ptr<Guarded<AppSettings>> current_;
  const fs::path path_;
  Guarded<std::optional<std::string>> warning_;
};

}  // namespace tidewell::service
