#include "tidewell/service/restore.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "file_name_parts.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/permissions.h"
#include "tidewell/service/fd_byte_writer.h"
#include "tidewell/service/quota.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/file_lists.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/pins.h"
#include "tidewell/storage/restore.h"
#include "tidewell/storage/stats.h"
#include "version_id.h"

namespace tidewell::service {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// How often a destination that keeps changing under the restore is preserved
// again before the restore gives up.
constexpr int kMaxPreservations = 3;

// What a path named when looked at; absent when its metadata cannot be read.
using PathState = std::optional<platform::FileMetadata>;

PathState look(const fs::path& path) {
  auto metadata = platform::stat_path(path);
  if (!metadata) return std::nullopt;
  return *metadata;
}

// Same file, same size, same last write: nothing happened to it in between.
bool same_state(const PathState& a, const PathState& b) {
  if (!a || !b) return !a && !b;
  return a->size == b->size && a->modified == b->modified && a->device == b->device &&
         a->inode == b->inode;
}

Status require_absolute(const fs::path& path, std::string_view what) {
  if (path.is_absolute()) return {};
  return fail_message(std::string(what) +
                      " must be an absolute path: " + storage::path_display(path));
}

// The page receives a stored path as text, every byte that is not UTF-8 shown
// as U+FFFD, and sends that text back. The file it means is the stored one,
// never a new file named with replacement characters.
Result<fs::path> real_path_of(storage::Store& store, const Uuid& version_id,
                              const fs::path& given) {
  TW_ASSIGN_OR_RETURN(const storage::VersionSummary summary,
                      storage::read_version_summary(store, version_id));
  if (!engine::is_valid_utf8(summary.path.native()) &&
      storage::path_display(summary.path) == given.native()) {
    return summary.path;
  }
  return given;
}

StoragePolicy current_policy(AppState& state) {
  return state.settings->with([](const AppSettings& s) { return s.storage_policy; });
}

Status preserve(AppState& state, const StoragePolicy& policy, const fs::path& path, uint64_t size) {
  TW_RETURN_IF_ERROR(check_reversible_restore(*state.store, policy, state.data_root, size,
                                              state.environment.volume_query));
  TW_ASSIGN_OR_RETURN(const auto captured, storage::capture_version(*state.store, path));
  (void)captured;  // content equal to the latest version records nothing
  return {};
}

// A temporary file this call created in `folder`, removed when dropped unless
// it was moved into place. Only a file this call created is ever removed: a
// name that exists already belongs to someone else.
class RestoreTemporary {
 public:
  static Result<RestoreTemporary> create(const fs::path& folder) {
    fs::path path = folder / (".tidewell-restore-" + Uuid::random_v4().to_string() + ".tmp");
    TW_ASSIGN_OR_RETURN(platform::UniqueFd fd, platform::create_exclusive(path));
    return RestoreTemporary(std::move(path), std::move(fd));
  }
  RestoreTemporary(RestoreTemporary&& other) noexcept
      : path_(std::move(other.path_)),
        fd_(std::move(other.fd_)),
        owned_(std::exchange(other.owned_, false)) {}
  RestoreTemporary& operator=(RestoreTemporary&&) = delete;
  ~RestoreTemporary() {
    fd_ = platform::UniqueFd();
    if (owned_) (void)platform::remove_file(path_);
  }

  const fs::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The file was moved into place: nothing to remove any more.
  void installed() {
    owned_ = false;
    fd_ = platform::UniqueFd();
  }

 private:
  RestoreTemporary(fs::path path, platform::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)), owned_(true) {}
  fs::path path_;
  platform::UniqueFd fd_;
  bool owned_;
};

// Normalises target, creates its folder and streams the version, verified and
// flushed, into a temporary file there with the given permission bits.
Result<RestoreTemporary> stream_to_temporary(storage::Store& store, const Uuid& version_id,
                                             const fs::path& target, std::optional<uint32_t> bits) {
  const fs::path parent = target.parent_path();
  if (parent.empty() || target == target.root_path()) {
    return fail_message("destination has no parent: " + storage::path_display(target));
  }
  TW_RETURN_IF_ERROR(platform::create_directories(parent));
  TW_ASSIGN_OR_RETURN(RestoreTemporary temporary, RestoreTemporary::create(parent));
  // Set before any byte is written, so private content is never readable by others.
  if (bits) TW_RETURN_IF_ERROR(platform::set_permission_bits(temporary.fd(), *bits));
  FdByteWriter writer(temporary.fd());
  TW_RETURN_IF_ERROR(storage::restore_version_to_writer(store, version_id, writer));
  TW_RETURN_IF_ERROR(platform::sync_fd(temporary.fd()));
  return temporary;
}

// Moves the temporary file over target, which was in `expected` state when the
// restore decided to write it. A target that changed or appeared since is
// preserved first when the caller allows it; otherwise the move is refused and
// the target stays as it is.
Status install_over(AppState& state, const StoragePolicy& policy, RestoreTemporary& temporary,
                    const fs::path& target, PathState expected, bool preserve_current) {
  for (int preservations = 0;;) {
    const PathState current = look(target);
    if (!same_state(current, expected)) {
      if (current) {
        if (!preserve_current) {
          return fail_message(
              "overwriting an existing file requires preserving its current "
              "version first");
        }
        if (++preservations > kMaxPreservations) {
          return fail_message("destination changed while the version was being restored: " +
                              storage::path_display(target));
        }
        TW_RETURN_IF_ERROR(preserve(state, policy, target, current->size));
        // The restored file keeps the permission bits of the file it replaces.
        auto bits = platform::permission_bits(target);
        if (bits) TW_RETURN_IF_ERROR(platform::set_permission_bits(temporary.fd(), *bits));
      }
      expected = current;
      continue;
    }
    if (!expected) {
      // Nothing was there: a file that appears now must not be replaced unseen.
      auto moved = platform::install_file_no_replace(temporary.path(), target);
      if (moved) break;
      if (moved.error().is_io(EEXIST)) continue;
      return moved;
    }
    TW_RETURN_IF_ERROR(storage::replace_file_atomically(temporary.path(), target));
    break;
  }
  temporary.installed();
  return {};
}

void capture_after_restore(AppState& state, const StoragePolicy& policy, const fs::path& path) {
  const PathState restored = look(path);
  if (!restored) return;
  if (!check_reversible_restore(*state.store, policy, state.data_root, restored->size,
                                state.environment.volume_query)) {
    return;
  }
  if (auto captured = storage::capture_version(*state.store, path); !captured) {
    const std::string line =
        "Tidewell post-restore snapshot failed: " + captured.error().chain() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

// Claims a copy name by creating it empty; false when the name exists.
Result<bool> claim(const fs::path& candidate) {
  auto fd = platform::create_exclusive(candidate);
  if (fd) return true;
  if (fd.error().is_io(EEXIST)) return false;
  if (fd.error().is_io(ENAMETOOLONG)) {
    return fail(std::move(fd.error())
                    .context("the name of the restored copy is too long for the file system: " +
                             storage::path_display(candidate)));
  }
  return fail(std::move(fd.error()));
}

Result<fs::path> claim_copy_name(const CopyNaming& naming) {
  for (int n = 1; n <= kNumberedCopyNames; ++n) {
    fs::path candidate = naming.folder / numbered_copy_name(naming, n);
    TW_ASSIGN_OR_RETURN(const bool claimed, claim(candidate));
    if (claimed) return candidate;
  }
  for (;;) {
    fs::path candidate = naming.folder / fallback_copy_name(naming);
    TW_ASSIGN_OR_RETURN(const bool claimed, claim(candidate));
    if (claimed) return candidate;
  }
}

}  // namespace

Status check_reversible_restore(storage::Store& store, const StoragePolicy& policy,
                                const fs::path& data_root, uint64_t estimate,
                                const engine::VolumeQuery& volume_query) {
  TW_ASSIGN_OR_RETURN(const platform::VolumeSpace volume, volume_query(data_root));
  TW_ASSIGN_OR_RETURN(const uint64_t used, storage::store_used_bytes(store));
  const uint64_t reserve = storage::compute_safety_reserve(volume.total);
  if (volume.available < saturating_add(reserve, estimate)) {
    return fail_message(
        "cannot guarantee a reversible restore without crossing the Time Engine safety reserve: "
        "free=" +
        std::to_string(volume.available) + " reserve=" + std::to_string(reserve) +
        " estimate=" + std::to_string(estimate));
  }
  const std::optional<uint64_t> quota = effective_quota(policy, volume.available);
  if (!quota) return {};
  if (*quota < estimate) {
    return fail_message(
        "cannot preserve the current file inside configured version quota: estimate=" +
        std::to_string(estimate) + " quota=" + std::to_string(*quota));
  }
  if (*quota < saturating_add(used, estimate)) {
    return fail_message(
        "cannot guarantee a reversible restore inside configured version quota: used=" +
        std::to_string(used) + " estimate=" + std::to_string(estimate) +
        " quota=" + std::to_string(*quota));
  }
  return {};
}

Status restore_version(AppState& state, std::string_view version_id, std::string_view destination,
                       bool preserve_current) {
  TW_ASSIGN_OR_RETURN(const Uuid id, parse_version_id(version_id));
  TW_RETURN_IF_ERROR(require_absolute(fs::path(destination), "destination"));
  const StoragePolicy policy = current_policy(state);
  TW_ASSIGN_OR_RETURN(storage::VersionPin pin, storage::pin_version(*state.store, id));
  TW_ASSIGN_OR_RETURN(const fs::path path, real_path_of(*state.store, id, fs::path(destination)));

  const PathState before = look(path);
  if (before) {
    if (!preserve_current) {
      return fail_message(
          "overwriting an existing file requires preserving its current version first");
    }
    TW_RETURN_IF_ERROR(preserve(state, policy, path, before->size));
  }
  TW_ASSIGN_OR_RETURN(const fs::path target, storage::normalize_path(path));
  std::optional<uint32_t> bits;
  if (before) {
    if (auto existing = platform::permission_bits(target)) bits = *existing;
  }
  TW_ASSIGN_OR_RETURN(RestoreTemporary temporary,
                      stream_to_temporary(*state.store, id, target, bits));
  TW_RETURN_IF_ERROR(install_over(state, policy, temporary, target, before, preserve_current));
  capture_after_restore(state, policy, path);
  return {};
}

Result<std::string> restore_as_copy(AppState& state, std::string_view version_id,
                                    std::string_view original_path) {
  TW_ASSIGN_OR_RETURN(const Uuid id, parse_version_id(version_id));
  TW_RETURN_IF_ERROR(require_absolute(fs::path(original_path), "original path"));
  TW_ASSIGN_OR_RETURN(storage::VersionPin pin, storage::pin_version(*state.store, id));
  TW_ASSIGN_OR_RETURN(const fs::path original,
                      real_path_of(*state.store, id, fs::path(original_path)));

  const CopyNaming naming = copy_naming(original);
  TW_ASSIGN_OR_RETURN(const fs::path claimed, claim_copy_name(naming));
  // The placeholder is ours only as long as it is the empty file just created.
  const PathState placeholder = look(claimed);
  auto written = [&]() -> Status {
    std::optional<uint32_t> bits;
    if (auto original_bits = platform::permission_bits(original)) bits = *original_bits;
    TW_ASSIGN_OR_RETURN(const fs::path target, storage::normalize_path(claimed));
    TW_ASSIGN_OR_RETURN(RestoreTemporary temporary,
                        stream_to_temporary(*state.store, id, target, bits));
    if (!placeholder || !same_state(look(target), placeholder)) {
      return fail_message("destination changed while the version was being restored: " +
                          storage::path_display(target));
    }
    TW_RETURN_IF_ERROR(storage::replace_file_atomically(temporary.path(), target));
    temporary.installed();
    return {};
  }();
  if (!written) {
    if (placeholder && same_state(look(claimed), placeholder)) (void)platform::remove_file(claimed);
    return fail(std::move(written.error()));
  }
  return storage::path_display(claimed);
}

CopyNaming copy_naming(const fs::path& original) {
  CopyNaming naming;
  naming.folder = original.parent_path();
  if (naming.folder.empty()) naming.folder = ".";
  const std::string name = original.filename().native();
  FileNameParts parts = split_file_name(name);
  naming.stem = !name.empty() && engine::is_valid_utf8(parts.stem) ? parts.stem : "restored";
  if (parts.extension && engine::is_valid_utf8(*parts.extension))
    naming.extension = parts.extension;
  return naming;
}

std::string numbered_copy_name(const CopyNaming& naming, int n) {
  const std::string suffix = n == 1 ? std::string("restored") : "restored " + std::to_string(n);
  std::string name = naming.stem + " (" + suffix + ")";
  if (naming.extension) name += "." + *naming.extension;
  return name;
}

std::string fallback_copy_name(const CopyNaming& naming) {
  return naming.stem + " (restored " + Uuid::random_v4().to_string() + ").bak";
}

}  // namespace tidewell::service
