// Putting a stored version back on disk: over a destination, after its current
// contents were kept as a version, or as a new file beside an original under a
// name that never replaces anything. Both pin the version until they answer,
// stream it verified into a temporary file in the target's folder and move that
// file into place in one step, so a target is either untouched or complete.
// They run on the caller's thread and take no application-state lock but
// `settings`, briefly; the store's own locks order everything else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/engine/volume_figures.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/settings.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {

// The permission bits a restored file (in place or as a copy) takes, from the
// bits of the file it replaces or copies when there is one and those recorded
// with the version. Set-uid and set-gid never come back: a restore must not
// hand a program its owner's or group's rights again unasked. When neither is
// known (a deleted file whose versions were stored before bits were kept) the
// file is owner-only: one made too private can still be opened by its owner,
// one exposed cannot be taken back.
inline constexpr uint32_t kRestorablePermissionBits = 01777;
inline constexpr uint32_t kUnknownPermissionBits = 0600;
uint32_t restored_bits(std::optional<uint32_t> present, std::optional<uint32_t> recorded);

// Whether preserving a file of `estimate` bytes keeps the store inside the
// Safety Reserve and the policy's quota. Changes nothing.
Status check_reversible_restore(storage::Store& store, const StoragePolicy& policy,
                                const std::filesystem::path& data_root, uint64_t estimate,
                                const engine::VolumeQuery& volume_query);

// Writes the version over destination: an absolute path without "..", the
// version's own path or one inside a protected folder, whose folders are
// reached without following a link (a link among them refuses the restore).
// An existing destination is captured first and needs preserve_current; one
// that changes or appears while the version streams is captured before it is
// replaced (or the restore fails with it untouched); another entry put in its
// place, or under the temporary file's name, fails the restore with "the
// destination changed during the restore: {path}", leaving what is there and
// recording nothing from it. Only a regular file is
// replaced: a link or a folder there refuses the restore. The restored file
// keeps the destination's permission bits, but for group and other no more
// than the version recorded (a file captured private comes back private), or
// those recorded with the version when the file is gone, owner-only when
// neither is known; set-uid and set-gid are always dropped (see restored_bits). It is captured
// again afterwards; a failure of that capture is one standard-error line, not a failure of the
// restore. The temporary file is journalled, so a crash leaves nothing for good.
Status restore_version(AppState& state, std::string_view version_id, std::string_view destination,
                       bool preserve_current);

// Writes the version into a new file in the folder of original_path (which
// follows the destination's rules above; a folder that is gone is made again),
// "{stem} (restored).{ext}", then "(restored 2)" and so on, and as a last
// resort "{stem} (restored {uuid}).bak"; the file takes the original's
// permission bits, or the version's when the original is gone (owner-only
// when it recorded none). Answers the
// created path as text.
Result<std::string> restore_as_copy(AppState& state, std::string_view version_id,
                                    std::string_view original_path);

// The folder, stem and extension a copy of original is named from.
struct CopyNaming {
  std::filesystem::path folder;          // "." when original has none
  std::string stem;                      // "restored" when unusable
  std::optional<std::string> extension;  // only when present and valid UTF-8
};
CopyNaming copy_naming(const std::filesystem::path& original);

// The n-th candidate name (1 to 9999) of a copy.
std::string numbered_copy_name(const CopyNaming& naming, int n);

// The last-resort name with a fresh random UUID.
std::string fallback_copy_name(const CopyNaming& naming);

inline constexpr int kNumberedCopyNames = 9999;

}  // namespace tidewell::service
