#include "tidewell/platform/runtime_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tidewell/platform/file.h"
#include "tidewell/platform/user_folders.h"

namespace tidewell::platform {

namespace fs = std::filesystem;

namespace {

fs::path temporary_root() {
  const char* tmp = ::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return fs::path(tmp);
  return fs::path("/tmp");
}

// Creates the folder 0700 when missing and accepts it only as a real folder of
// the user. The checks and the mode change go through one descriptor, so the
// name cannot change under them.
Result<fs::path> checked_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(Error::io(errno).context("create " + folder.string()));
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return fail_message("runtime folder is not private: " + folder.string());
    }
    return fail(Error::io(errno).context("open " + folder.string()));
  }
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::io(errno).context("stat " + folder.string()));
  if (st.st_uid != ::getuid()) {
    return fail_message("runtime folder is not private: " + folder.string());
  }
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
    return fail(Error::io(errno).context("make " + folder.string() + " private"));
  }
  return folder;
}

// The fallback under the user's cache folder, out of other users' reach.
Result<fs::path> own_runtime_folder(std::string_view name) {
  TW_ASSIGN_OR_RETURN(const fs::path cache, cache_home());
  const fs::path own = cache / std::string(name) / "runtime";
  if (auto created = create_private_directory(own.parent_path()); !created) {
    return fail(std::move(created).error().context("create " + own.parent_path().string()));
  }
  return checked_private_folder(own);
}

}  // namespace

Result<fs::path> private_runtime_folder(std::string_view name) {
  if (auto runtime = runtime_home()) return checked_private_folder(*runtime / std::string(name));

  // The shared temporary folder is open to every user: another one may have
  // taken our name first, and must not be able to keep the program from
  // starting. The user's own cache folder is out of their reach.
  const fs::path shared_folder =
      temporary_root() / (std::string(name) + "-" + std::to_string(::getuid()));
  auto shared = checked_private_folder(shared_folder);
  if (shared) return shared;
  auto own = own_runtime_folder(name);
  if (own) return own;
  return fail(
      std::move(own).error().context("no private runtime folder (" + shared.error().chain() + ")"));
}

}  // namespace tidewell::platform
