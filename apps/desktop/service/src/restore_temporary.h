// The temporary file a restore streams a version into, beside its target: made
// exclusively in the target's held folder after the journal names it, private
// until it has its final permission bits, removed when dropped unless it was
// moved into place. Only the file this value made is ever removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "restore_target.h"
#include "tidewell/common/result.h"
#include "tidewell/common/uuid.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/held_folder.h"
#include "tidewell/service/restore_journal.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {

// The error with the system's reason (an I/O root) joined to its outermost
// message, the one text the page shows; the root stays inspectable.
Error with_cause_shown(Error error);

class RestoreTemporary {
 public:
  // A new file of the given mode (umask applied). The folder must outlive the
  // value; the journal entry must outlive the file.
  static Result<RestoreTemporary> create(const platform::HeldFolder& folder,
                                         RestoreJournalEntry& journal, uint32_t mode);
  RestoreTemporary(RestoreTemporary&& other) noexcept;
  RestoreTemporary& operator=(RestoreTemporary&&) = delete;
  ~RestoreTemporary();

  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }
  const platform::FileIdentity& identity() const { return identity_; }
  // The file was moved into place: nothing to remove any more.
  void installed();

 private:
  RestoreTemporary(const platform::HeldFolder& folder, std::string name, platform::UniqueFd fd,
                   platform::FileIdentity identity)
      : folder_(&folder), name_(std::move(name)), fd_(std::move(fd)), identity_(identity) {}

  const platform::HeldFolder* folder_;
  std::string name_;
  platform::UniqueFd fd_;
  platform::FileIdentity identity_;
  bool owned_ = true;
};

// Streams the version, verified and flushed, into a new temporary file in the
// target's folder, which gets `bits` before any byte is written. A failure of
// the stored version itself names its cause in its outermost message.
Result<RestoreTemporary> stream_to_temporary(storage::Store& store, const Uuid& version_id,
                                             const RestoreTarget& target,
                                             RestoreJournalEntry& journal, uint32_t bits);

}  // namespace tidewell::service
