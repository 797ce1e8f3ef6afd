// The user's settings record and its file, settings.json in the application
// data folder, with its "settings.json.tmp" and "settings.json.bak" companions.
// AppSettings is a plain value: callers copy it out of the application state,
// change the copy and put a whole record back. write_settings runs only under
// the application state's control lock; nothing here takes a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tidewell/common/result.h"

namespace tidewell::service {

namespace fs = std::filesystem;

// How the version store is bounded (quota rules in quota.h).
struct StoragePolicy {
  enum class Kind {
    kAutomatic,                   // quota recommended from the data volume's free space
    kFixedBytes,                  // a fixed quota of fixed_bytes (0 is valid)
    kUnboundedWithSafetyReserve,  // no quota; only the Safety Reserve bounds the store
  };

  Kind kind = Kind::kAutomatic;
  uint64_t fixed_bytes = 0;  // meaningful only for kFixedBytes; 0 otherwise

  static StoragePolicy automatic() { return {Kind::kAutomatic, 0}; }
  static StoragePolicy fixed(uint64_t bytes) { return {Kind::kFixedBytes, bytes}; }
  static StoragePolicy unbounded() { return {Kind::kUnboundedWithSafetyReserve, 0}; }

  // Equal kinds, and equal byte counts when both are fixed.
  friend bool operator==(const StoragePolicy& a, const StoragePolicy& b) {
    return a.kind == b.kind && (a.kind != Kind::kFixedBytes || a.fixed_bytes == b.fixed_bytes);
  }
};

inline constexpr uint32_t kSettingsSchemaVersion = 2;

// Fields in declared order: also the order of the keys in the file and of the
// elements in its array form.
struct AppSettings {
  uint32_t schema_version = kSettingsSchemaVersion;
  bool onboarding_complete = false;
  std::vector<fs::path> protected_roots;  // canonical form, in the user's order
  std::vector<fs::path> exclusions;       // canonical form, in the user's order
  StoragePolicy storage_policy;
  bool launch_at_login = false;
  bool protection_paused = false;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

inline constexpr const char* kSettingsFileName = "settings.json";
// The file is a few hundred bytes; anything longer is not ours.
inline constexpr size_t kSettingsFileMaxBytes = 1 << 20;
// Unusable settings files moved aside by a write, as "settings.json.unusable-N".
inline constexpr int kKeptUnusableCopies = 3;

// The settings record as the pretty JSON text of the file (no final newline).
// Fails with "path contains invalid UTF-8 characters" when a path is not valid
// UTF-8.
Result<std::string> settings_to_json_text(const AppSettings& settings);

// Writes the record crash-safely: the text to "settings.json.tmp" (flushed),
// the old file aside to "settings.json.bak", the new file into place, every
// rename flushed to the folder. Fails with the operating-system error of the
// failing step alone; when the final move fails the previous file is put back.
// A settings.json or settings.json.bak that cannot be read as settings (a
// folder, a link to a device, unreadable, damaged) is first moved aside to
// "<name>.unusable-N"; at most kKeptUnusableCopies of each are kept.
Status write_settings(const fs::path& settings_path, const AppSettings& settings);

// read_settings_file's three answers.
struct SettingsFileAbsent {
  friend bool operator==(const SettingsFileAbsent&, const SettingsFileAbsent&) = default;
};
struct SettingsFileError {
  std::string text;  // a plain message naming the file
  friend bool operator==(const SettingsFileError&, const SettingsFileError&) = default;
};
using SettingsFileRead = std::variant<SettingsFileAbsent, AppSettings, SettingsFileError>;

// Reads one settings file: absent, the record, or the error text. Only a
// regular file of at most kSettingsFileMaxBytes is read.
SettingsFileRead read_settings_file(const fs::path& path);

struct LoadedSettings {
  AppSettings settings;
  std::optional<std::string> warning;  // the settings recovery warning, if any
};

// The settings to run with at start-up: settings.json, else its backup, else
// the defaults (with the recovery warning when a file was there but unusable).
// Never fails and never moves, deletes or writes a settings file.
LoadedSettings load_settings(const fs::path& settings_path);

}  // namespace tidewell::service
