/*
 * Turns the settings into plain text and numbers for display, with the storage policy split into a
 * mode word and an optional quota.
 */
#include "tidewell/service/settings_view.h"

#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"

namespace tidewell::service {

std::string_view storage_mode_word(const StoragePolicy& policy) {
  switch (policy.kind) {
    case StoragePolicy::Kind::kAutomatic:
      return "automatic";
    case StoragePolicy::Kind::kFixedBytes:
      return "fixed";
    case StoragePolicy::Kind::kUnboundedWithSafetyReserve:
      return "unbounded";
  }
  // Reached only when kind holds none of the three enumerators.
  return "automatic";
}

SettingsView build_settings_view(const AppSettings& settings) {
  const auto texts = [](const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    // Ill-formed bytes become U+FFFD, so the text may not lead back to the same folder.
    for (const fs::path& path : paths) out.push_back(utf8_lossy(path_bytes(path)));
    return out;
  };
  SettingsView view;
  view.onboarding_complete = settings.onboarding_complete;
  view.protected_roots = texts(settings.protected_roots);
  view.exclusions = texts(settings.exclusions);
  view.storage_mode = std::string(storage_mode_word(settings.storage_policy));
  // For the other modes custom_quota_bytes keeps its default, as they have no byte count.
  if (settings.storage_policy.kind == StoragePolicy::Kind::kFixedBytes) {
    view.custom_quota_bytes = settings.storage_policy.fixed_bytes;
  }
  view.launch_at_login = settings.launch_at_login;
  return view;
}

}  // namespace tidewell::service
