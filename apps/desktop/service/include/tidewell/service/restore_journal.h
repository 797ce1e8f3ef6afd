// The journal of restores in progress: while a restore has files of its own in
// a user's folder (its temporary file), one small
// entry in the application data folder names them, so that a restore cut short
// by a crash can be cleaned up at the next start. An entry is made durable
// before the file it names can exist, and names a file by folder identity,
// name and file identity, so that cleaning never removes a user's file that
// merely has the same name. An entry belongs to the one restore that made it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tidewell/common/log.h"
#include "tidewell/common/result.h"
#include "tidewell/platform/held_folder.h"

namespace tidewell::service {

namespace fs = std::filesystem;

// The journal's folder inside the application data folder.
fs::path restore_journal_folder(const fs::path& app_data_folder);

enum class RestoreLeftover { kTemporary, kPlaceholder };

// One file a restore made, as the journal names it. An identity is absent
// between the journalling of a name and the creation of its file.
struct JournalledFile {
  RestoreLeftover kind = RestoreLeftover::kTemporary;
  std::string name;
  std::optional<platform::FileIdentity> identity;
};

// One restore's entry; removed when dropped, after the restore removed or
// installed its files.
class RestoreJournalEntry {
 public:
  // An entry for a restore that writes into folder; nothing is written until
  // the first file is recorded.
  static Result<RestoreJournalEntry> begin(const fs::path& journal_folder,
                                           const platform::HeldFolder& folder);
  RestoreJournalEntry(RestoreJournalEntry&& other) noexcept;
  RestoreJournalEntry& operator=(RestoreJournalEntry&&) = delete;
  ~RestoreJournalEntry();

  // Adds the file, or updates the one of that name, and makes the entry
  // durable before returning.
  Status record(const JournalledFile& file);

 private:
  RestoreJournalEntry(fs::path entry_path, fs::path folder, platform::FileIdentity folder_identity)
      : entry_path_(std::move(entry_path)),
        folder_(std::move(folder)),
        folder_identity_(folder_identity) {}

  fs::path entry_path_;  // empty once moved from
  fs::path folder_;
  platform::FileIdentity folder_identity_;
  std::vector<JournalledFile> files_;
  bool written_ = false;
};

// At start-up, before anything watches the user's folders: removes every file
// the journal names that is still the file the restore made (same folder, same
// file, never through a link), then the entries. A file whose identity was
// never recorded is removed only while it is empty (it was made and nothing
// written yet). What cannot be cleaned is one warning each in log; an entry
// whose folder cannot be reached now is kept for the next start.
void clean_restore_leftovers(const fs::path& app_data_folder, const Log& log);

}  // namespace tidewell::service
