// The settings as the page sees them (get_settings and save_settings answer
// with it): a plain record built from AppSettings, sent as JSON with its keys
// in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/service/settings.h"

namespace tidewell::service {

struct SettingsView {
  bool onboarding_complete = false;
  std::vector<std::string> protected_roots;  // valid UTF-8; bad sequences replaced
  std::vector<std::string> exclusions;
  std::string storage_mode;                    // "automatic", "fixed" or "unbounded"
  std::optional<uint64_t> custom_quota_bytes;  // only for "fixed"
  bool launch_at_login = false;

  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

// The storage mode word of a policy.
std::string_view storage_mode_word(const StoragePolicy& policy);

SettingsView build_settings_view(const AppSettings& settings);

}  // namespace tidewell::service
