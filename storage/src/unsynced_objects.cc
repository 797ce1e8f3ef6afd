#include "unsynced_objects.h"

#include <cerrno>
#include <utility>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {

void UnsyncedObjects::add_folder(const fs::path& folder) {
  std::lock_guard guard(mutex_);
  folders_[path_bytes(folder)] = next_generation_++;
}

void UnsyncedObjects::add_file(const fs::path& object) {
  std::lock_guard guard(mutex_);
  files_[path_bytes(object)] = next_generation_++;
}

void UnsyncedObjects::forget(Listed& listed, const Listed& flushed) {
  std::lock_guard guard(mutex_);
  for (const auto& [path, generation] : flushed) {
    auto it = listed.find(path);
    if (it != listed.end() && it->second == generation) listed.erase(it);
  }
}

Status UnsyncedObjects::sync_all() {
  Listed folders;
  Listed files;
  {
    std::lock_guard guard(mutex_);
    folders = folders_;
    files = files_;
  }
  if (folders.empty() && files.empty()) return {};
  // A flush of each file costs a flush of the device's cache each, a few
  // milliseconds apiece on ordinary disks, and dominated a run of captures.
  // One flush of the whole file system costs about as much as one or two of
  // those, whatever the number of objects, but it also writes out whatever
  // else is pending on that file system. So a few objects (one small file's
  // capture) are flushed one by one, and a run's group of objects at once:
  // first each file's data is waited for, which reports that file's own
  // write-back error (a flush of the file system reports errors of the file
  // system, not which file lost its data), then one flush makes the data, the
  // files' sizes and their names durable together.
  constexpr size_t kOneByOneAtMost = 8;
  if (files.size() + folders.size() <= kOneByOneAtMost) {
    for (const auto& [file, generation] : files) {
      if (auto synced = platform::sync_file_data(path_from_bytes(file));
          !synced && !synced.error().is_io(ENOENT)) {
        return fail(std::move(synced.error())
                        .context("flush object " + path_display(path_from_bytes(file))));
      }
    }
    for (const auto& [folder, generation] : folders) {
      TW_RETURN_IF_ERROR_CTX(platform::sync_directory(path_from_bytes(folder)),
                             "flush object folder " + path_display(path_from_bytes(folder)));
    }
  } else {
    for (const auto& [file, generation] : files) {
      // A listed object that is gone (the store's folders were set aside
      // meanwhile) has nothing left to flush.
      if (auto written = platform::wait_for_writeback(path_from_bytes(file));
          !written && !written.error().is_io(ENOENT)) {
        return fail(std::move(written.error())
                        .context("flush object " + path_display(path_from_bytes(file))));
      }
    }
    const fs::path any = !folders.empty() ? path_from_bytes(folders.begin()->first)
                                          : path_from_bytes(files.begin()->first).parent_path();
    TW_RETURN_IF_ERROR_CTX(platform::sync_file_system(any),
                           "flush objects in " + path_display(any));
  }
  forget(files_, files);
  forget(folders_, folders);
  return {};
}

}  // namespace tidewell::storage
