// The one way the user changes protected folders, exclusions, the storage
// policy and launch at login, and completes or withdraws onboarding. Runs under
// the control lock for its whole run (not re-entrant).
//
// A save never lets an engine capture under settings that are not on disk: the
// replacement engine starts paused, and only once the settings file is written
// and the old engine is stopped and joined is it unpaused (with a rescan). A
// refused or failed save therefore leaves no version behind and never has two
// engines capturing at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/settings_view.h"

namespace tidewell::service {

namespace fs = std::filesystem;

// Every field is optional: an absent one keeps the saved value.
struct SaveSettingsInput {
  std::optional<bool> onboarding_complete;
  std::optional<std::vector<std::string>> protected_roots;
  std::optional<std::vector<std::string>> exclusions;
  std::optional<std::string> storage_mode;
  std::optional<uint64_t> custom_quota_bytes;  // read only with storage_mode "fixed"
  std::optional<bool> launch_at_login;

  friend bool operator==(const SaveSettingsInput&, const SaveSettingsInput&) = default;
};

// The texts of one folder list's refusals.
struct FolderListTexts {
  const char* not_a_folder;    // "{}" is the entry as given
  const char* does_not_exist;  // "{}" is the entry as given
  const char* cannot_be_read;  // "{}" is the entry as given
  const char* overlaps_data_root;
  const char* what;  // the entry's name in a refusal of its text
};
extern const FolderListTexts kProtectedFolderTexts;
extern const FolderListTexts kExclusionTexts;

// An entry that names an existing folder becomes its canonical form; a missing
// entry equal to a saved one keeps the saved form; duplicates are dropped
// (first appearance kept). Refused: not a folder, missing or unreadable and
// new, or inside, equal to or above the data root, or a text holding NUL
// (require_path_text). Each error's outermost text is what the page shows; a
// failing system call stays underneath it, for the log.
Result<std::vector<fs::path>> validate_folder_list(const std::vector<std::string>& entries,
                                                   const std::vector<fs::path>& saved,
                                                   const fs::path& data_root,
                                                   const FolderListTexts& texts);

// The folder rules of validate_folder_list that do not depend on the disk at
// this moment, applied to settings loaded from settings_path: an entry that is
// empty, relative, or inside, equal to or above the data root is removed from
// its list (a folder that is missing now stays). Returns one text per removed
// entry, naming it and the reason.
std::vector<std::string> drop_unusable_folders(AppSettings& settings, const fs::path& data_root,
                                               const fs::path& settings_path);

// The command. Every failure is a plain message (an operation's error is
// reduced to its outermost message).
Result<SettingsView> save_settings(AppState& state, const SaveSettingsInput& input);

}  // namespace tidewell::service
