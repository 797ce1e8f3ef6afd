/*
 * Stores the settings in one JSON file with a temporary and a backup beside it. A write completes
 * the temporary first, then moves the current file to the backup and the temporary into place. A
 * load tries the main file, then the backup, and otherwise returns defaults, with a warning unless
 * no trace of settings exists. Both directions share read_settings_file: the load to get the
 * settings, the write to find unusable files that must be set aside.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_document.h"
#include "settings_record.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/common/time.h"
#include "tidewell/platform/file.h"
#include "tidewell/service/settings.h"

namespace tidewell::service {

namespace {

using Json = nlohmann::ordered_json;

// Exists: its metadata can be read (following links); any failure is absence.
bool metadata_readable(const fs::path& path) { return platform::stat_path(path).has_value(); }

// The new extension takes the place of the old one, so config.json with "json.tmp" becomes
// config.json.tmp in the same folder.
fs::path companion(const fs::path& settings_path, const char* extension) {
  fs::path result = settings_path;
  result.replace_extension(extension);
  return result;
}

// Only a view: text must outlive the returned span.
std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes bytes to a new file at path (replacing a leftover one) and flushes
// it; the file is closed before this returns.
Status write_new_file(const fs::path& path, std::span<const uint8_t> bytes) {
  // A missing file is the normal case; another removal error ends the write before anything is
  // created.
  if (auto removed = platform::remove_file(path); !removed && !removed.error().is_io(ENOENT)) {
    return removed;
  }
  TW_ASSIGN_OR_RETURN(platform::UniqueFd fd, platform::create_exclusive(path));
  TW_RETURN_IF_ERROR(platform::write_all(fd.get(), bytes));
  // The flush comes before write_settings renames the file, so the final name is not given to data
  // that is still unwritten.
  TW_RETURN_IF_ERROR(platform::sync_fd(fd.get()));
  return fd.close();
}

// A settings file that exists but cannot be used (it was reported in the
// recovery warning) is moved aside under a name of its own before the write
// replaces it: the user's old choices stay on disk. Moving, not copying, is what
// lets a folder, a device link or an unreadable file in its place give way to
// the new file; the oldest kept copy makes room beyond kKeptUnusableCopies.
Status keep_unusable_copy(const fs::path& path) {
  // An absent or a usable file needs no copy and stays where it is.
  if (!std::holds_alternative<SettingsFileError>(read_settings_file(path))) return {};
  std::optional<fs::path> free_slot;
  fs::path oldest;
  UtcTime oldest_time = kLatestUtcTime;
  for (int number = 1; number <= kKeptUnusableCopies; ++number) {
    fs::path kept = path;
    kept += ".unusable-" + std::to_string(number);
    // Looks at the entry itself, so a dangling link still occupies its slot. Any failure counts as
    // a free slot, and the no-replace move at the end keeps a wrong guess from overwriting a copy.
    auto metadata = platform::lstat_path(kept);
    if (!metadata) {
      if (!free_slot) free_slot = kept;
      continue;
    }
    // The first copy found is taken whatever its time. With times 5, 3 and 9 the second is chosen,
    // and on a tie the lower number stays.
    if (oldest.empty() || metadata->modified < oldest_time) {
      oldest = kept;
      oldest_time = metadata->modified;
    }
  }
  if (!free_slot) {
    // A kept copy may be a whole folder, hence the tree removal.
    TW_RETURN_IF_ERROR(platform::remove_tree(oldest));
    free_slot = oldest;
  }
  return platform::install_file_no_replace(path, *free_slot);
}

std::string unsupported_schema(const fs::path& path, uint64_t found) {
  return path_bytes(path) + " uses unsupported settings schema " + std::to_string(found) +
         " (supported " + std::to_string(kSettingsSchemaVersion) + ")";
}

}  // namespace

Status write_settings(const fs::path& settings_path, const AppSettings& settings) {
  if (settings_path.has_parent_path()) {
    TW_RETURN_IF_ERROR(platform::create_directories(settings_path.parent_path()));
  }
  const fs::path temporary = companion(settings_path, "json.tmp");
  const fs::path backup = companion(settings_path, "json.bak");
  TW_ASSIGN_OR_RETURN(const std::string text, settings_to_json_text(settings));

  TW_RETURN_IF_ERROR(write_new_file(temporary, as_bytes(text)));

  // Done after the temporary is complete, so a failed write of the new text leaves both existing
  // files untouched.
  TW_RETURN_IF_ERROR(keep_unusable_copy(settings_path));
  TW_RETURN_IF_ERROR(keep_unusable_copy(backup));

  // An unusable main file has been moved away by now, so only a usable one becomes the backup.
  // With no main file, an existing backup is kept until the new file is in place.
  if (metadata_readable(settings_path)) {
    if (metadata_readable(backup)) (void)platform::remove_file(backup);
    TW_RETURN_IF_ERROR(platform::replace_file_atomically(settings_path, backup));
  }
  auto installed = platform::replace_file_atomically(temporary, settings_path);
  if (installed) {
    // The backup now holds older settings, which a later load could fall back on if the main file
    // broke. A failed removal does not fail the save.
    if (metadata_readable(backup)) (void)platform::remove_file(backup);
    return {};
  }
  // Puts the previous settings back, but only when the main name is vacant. The caller gets the
  // install error whether or not this works.
  if (metadata_readable(backup) && !metadata_readable(settings_path)) {
    (void)platform::install_file_no_replace(backup, settings_path);
  }
  return installed;
}

// Only a file that does not exist counts as absent; a read failure, bad JSON, an unsupported
// schema or invalid fields each give an error text that names the file.
SettingsFileRead read_settings_file(const fs::path& path) {
  auto bytes = platform::read_small_regular_file(path, kSettingsFileMaxBytes);
  if (!bytes) {
    if (bytes.error().is_io(ENOENT)) return SettingsFileAbsent{};
    // The text names the file already: the system's own words follow.
    return SettingsFileError{path_bytes(path) +
                             " could not be read: " + bytes.error().root_message()};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto parsed = parse_json_document(text);
  if (auto* syntax = std::get_if<JsonSyntaxError>(&parsed)) {
    return SettingsFileError{path_bytes(path) + " is not valid settings JSON: " + syntax->message};
  }
  const JsonDocument& document = std::get<JsonDocument>(parsed);
  if (document.value.is_object()) {
    // Checked before the fields are read, so a file of another schema is reported as such and not
    // as one with invalid settings.
    const auto version = document.value.find("schema_version");
    if (version != document.value.end() && version->is_number_unsigned() &&
        version->get<uint64_t>() != kSettingsSchemaVersion) {
      return SettingsFileError{unsupported_schema(path, version->get<uint64_t>())};
    }
  }
  auto record = settings_from_json(document);
  if (!record) {
    return SettingsFileError{
        path_bytes(path) + " does not contain valid Tidewell settings: " + record.error().message};
  }
  // Covers documents the earlier check let through, such as one whose version is not an unsigned
  // number, by the version the record ended up with.
  if (record->schema_version != kSettingsSchemaVersion) {
    return SettingsFileError{unsupported_schema(path, record->schema_version)};
  }
  return std::move(*record);
}

LoadedSettings load_settings(const fs::path& settings_path) {
  const fs::path temporary = companion(settings_path, "json.tmp");
  const fs::path backup = companion(settings_path, "json.bak");

  SettingsFileRead main_read = read_settings_file(settings_path);
  if (auto* settings = std::get_if<AppSettings>(&main_read)) return {std::move(*settings), {}};
  SettingsFileRead backup_read = read_settings_file(backup);
  // A usable backup is taken without a warning, even if the main file is broken. A write cut off
  // between its two moves leaves this state: no main file and a complete backup.
  if (auto* settings = std::get_if<AppSettings>(&backup_read)) return {std::move(*settings), {}};

  const bool both_absent = std::holds_alternative<SettingsFileAbsent>(main_read) &&
                           std::holds_alternative<SettingsFileAbsent>(backup_read);
  // With none of the three files present there is nothing to recover, so the defaults come without
  // a warning.
  if (both_absent && !metadata_readable(temporary)) return {AppSettings{}, {}};

  std::vector<std::string> problems;
  // An absent file adds no problem: with the main file missing and the backup broken, only the
  // backup is named.
  for (const SettingsFileRead* read : {&main_read, &backup_read}) {
    if (auto* error = std::get_if<SettingsFileError>(read)) problems.push_back(error->text);
  }
  if (both_absent && metadata_readable(temporary)) {
    problems.push_back(path_bytes(temporary) +
                       " is an incomplete settings write and was not promoted automatically");
  }
  std::string joined;
  for (const std::string& problem : problems) {
    if (!joined.empty()) joined += "; ";
    joined += problem;
  }
  return {AppSettings{},
          "Settings recovery warning: persisted settings could not be loaded safely; Tidewell is "
          "using temporary defaults without deleting or overwriting the existing settings files. " +
              joined};
}

}  // namespace tidewell::service
