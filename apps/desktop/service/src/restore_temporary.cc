#include "restore_temporary.h"

#include <utility>

#include "tidewell/platform/permissions.h"
#include "tidewell/service/fd_byte_writer.h"
#include "tidewell/service/restore.h"
#include "tidewell/storage/restore.h"

namespace tidewell::service {

// The page shows only the outermost message, and "read object {}" alone does
// not say whether the object is missing or unreadable: the system's reason
// joins it there, and stays the inspectable root.
Error with_cause_shown(Error error) {
  if (error.kind() != ErrorKind::kIo || error.outermost() == error.root_message()) return error;
  Error shown = Error::io(error.io_code());
  return std::move(shown).context(error.chain());
}

Result<RestoreTemporary> RestoreTemporary::create(const platform::HeldFolder& folder,
                                                  RestoreJournalEntry& journal, uint32_t mode) {
  std::string name = ".tidewell-restore-" + Uuid::random_v4().to_string() + ".tmp";
  // Journalled before it can exist, so a crash at any point leaves it findable.
  TW_RETURN_IF_ERROR(journal.record({RestoreLeftover::kTemporary, name, std::nullopt}));
  TW_ASSIGN_OR_RETURN(platform::UniqueFd fd, folder.create_exclusive(name, mode));
  TW_ASSIGN_OR_RETURN(const platform::FileIdentity identity, platform::file_identity(fd.get()));
  RestoreTemporary temporary(folder, std::move(name), std::move(fd), identity);
  // From here on a crash leaves a file that cleaning can tell from any other.
  TW_RETURN_IF_ERROR(journal.record({RestoreLeftover::kTemporary, temporary.name_, identity}));
  return temporary;
}

RestoreTemporary::RestoreTemporary(RestoreTemporary&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      identity_(other.identity_),
      owned_(std::exchange(other.owned_, false)) {}

RestoreTemporary::~RestoreTemporary() {
  fd_ = platform::UniqueFd();
  if (!owned_) return;
  // A file put in its place by someone else is theirs.
  auto found = folder_->identify(name_);
  if (found && *found == identity_) (void)folder_->remove(name_);
}

void RestoreTemporary::installed() {
  owned_ = false;
  fd_ = platform::UniqueFd();
}

Result<RestoreTemporary> stream_to_temporary(storage::Store& store, const Uuid& version_id,
                                             const RestoreTarget& target,
                                             RestoreJournalEntry& journal, uint32_t bits) {
  // Private until it has its final bits, set before any byte is written, so
  // private content is never readable by others.
  TW_ASSIGN_OR_RETURN(RestoreTemporary temporary,
                      RestoreTemporary::create(target.folder, journal, 0600));
  TW_RETURN_IF_ERROR(
      platform::set_permission_bits(temporary.fd(), bits & kRestorablePermissionBits));
  FdByteWriter writer(temporary.fd());
  if (auto streamed = storage::restore_version_to_writer(store, version_id, writer); !streamed) {
    return fail(with_cause_shown(std::move(streamed.error())));
  }
  TW_RETURN_IF_ERROR(platform::sync_fd(temporary.fd()));
  return temporary;
}

}  // namespace tidewell::service
