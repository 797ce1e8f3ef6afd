/*
 * Builds and removes folder trees through descriptors, one name at a time, so that a tree may be
 * deeper than the longest path a system call accepts.
 */
#include "tidewell/platform/testing/deep_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace tidewell::platform::testing {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Status remove_inside_fd(int fd) {
  // closedir() closes the descriptor it was given, so the listing gets a duplicate and fd stays
  // usable for the removals.
  const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return fail(Error::io(errno));
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listing);
    // The error was saved first because close() may change errno.
    return fail(Error::io(err));
  }
  // The names are collected before anything is removed, so the folder does not change under
  // readdir().
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* ent = ::readdir(dir)) {
    const std::string name = ent->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, ent->d_type == DT_DIR);
  }
  ::closedir(dir);
  for (const auto& [name, is_folder] : entries) {
    if (is_folder) {
      UniqueFd child(::openat(fd, name.c_str(), kFolderFlags));
      if (!child.valid()) return fail(Error::io(errno));
      // A folder can be removed only when empty, so its contents go first. One descriptor per
      // level stays open during the descent.
      TW_RETURN_IF_ERROR(remove_inside_fd(child.get()));
    }
    if (::unlinkat(fd, name.c_str(), is_folder ? AT_REMOVEDIR : 0) != 0) {
      return fail(Error::io(errno));
    }
  }
  return {};
}

}  // namespace

// With base /t, 2 levels and name "d" the result is /t/d/d, and 0 levels give base itself. The
// growing path is only recorded, never opened.
Result<DeepFolder> make_deep_folder(const fs::path& base, size_t levels, const std::string& name) {
  DeepFolder deep{base, UniqueFd(::open(base.c_str(), kFolderFlags))};
  if (!deep.fd.valid()) return fail(Error::io(errno));
  for (size_t i = 0; i < levels; ++i) {
    if (::mkdirat(deep.fd.get(), name.c_str(), 0755) != 0) return fail(Error::io(errno));
    UniqueFd next(::openat(deep.fd.get(), name.c_str(), kFolderFlags));
    if (!next.valid()) return fail(Error::io(errno));
    deep.fd = std::move(next);
    deep.path /= name;
  }
  return deep;
}

Status write_file_in(int folder_fd, const std::string& name, std::string_view content) {
  // O_EXCL makes an existing name an error instead of overwriting it.
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(Error::io(errno));
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  TW_RETURN_IF_ERROR(write_all(fd.get(), {bytes, content.size()}));
  // An error that shows only at the close reaches the caller.
  return fd.close();
}

Status remove_inside(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), kFolderFlags));
  if (!fd.valid()) return fail(Error::io(errno));
  return remove_inside_fd(fd.get());
}

}  // namespace tidewell::platform::testing
