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

}  // namespace

Result<fs::path> private_runtime_folder(std::string_view name) {
  fs::path folder;
  if (auto runtime = runtime_home()) {
    folder = *runtime / std::string(name);
  } else {
    folder = temporary_root() / (std::string(name) + "-" + std::to_string(::getuid()));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::io(errno));
  // The fallback lives in a folder every user can write to: another user may have
  // put a link or a folder of theirs under our name first. The checks and the
  // mode change go through one descriptor, so the name cannot change under them.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return fail_message("runtime folder is not private: " + folder.string());
    }
    return fail(Error::io(errno));
  }
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::io(errno));
  if (st.st_uid != ::getuid()) {
    return fail_message("runtime folder is not private: " + folder.string());
  }
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) return fail(Error::io(errno));
  return folder;
}

}  // namespace tidewell::platform
