/*
 * Pairs the shared in-memory settings with their file.
 */
#include "tidewell/service/settings_owner.h"

namespace tidewell::service {

SettingsOwner::SettingsOwner(AppSettings loaded, fs::path path)
    : current_(std::make_shared<Guarded<AppSettings>>(std::move(loaded))), path_(std::move(path)) {}

Status SettingsOwner::write(const AppSettings& next, const ControlHold& control) {
  // The file goes first, so a failed write returns here and leaves the settings in memory
  // unchanged.
  TW_RETURN_IF_ERROR(write_settings(path_, next));
  adopt(next, control);
  return {};
}

void SettingsOwner::adopt(AppSettings next, const ControlHold&) { current_->set(std::move(next)); }

}  // namespace tidewell::service
