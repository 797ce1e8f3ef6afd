#include "inotify_errors.h"

#include <cerrno>
#include <string>

namespace tidewell::platform {

Error inotify_watch_error(int errno_value) {
  Error error = Error::io(errno_value);
  if (errno_value == ENOSPC) {
    error.context("inotify watch limit reached (raise fs.inotify.max_user_watches)");
  }
  return error;
}

Error watch_limit_error(const std::filesystem::path& folder) {
  return Error::io(ENOSPC).context("watch " + folder.string() + ": " +
                                   inotify_watch_error(ENOSPC).outermost());
}

Error inotify_init_error(int errno_value) {
  Error error = Error::io(errno_value);
  if (errno_value == EMFILE) {
    error.context("inotify instance limit reached (raise fs.inotify.max_user_instances)");
  }
  return error;
}

}  // namespace tidewell::platform
