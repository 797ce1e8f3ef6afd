/*
 * Turns the errno of a failed inotify call into an error rooted in that errno, adding the limit to
 * raise where one is known; a probe open tells apart the two meanings of EMFILE.
 */
#include "inotify_errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "watch_errors.h"

namespace tidewell::platform {

Error inotify_watch_error(int errno_value) {
  Error error = Error::io(errno_value);
  if (errno_value == ENOSPC) {
    error.context("inotify watch limit reached (raise fs.inotify.max_user_watches)");
  }
  return error;
}

Error watch_refusal_error(int errno_value) { return inotify_watch_error(errno_value); }

Error watch_limit_error(const std::filesystem::path& folder) {
  // Reuses the limit's wording from inotify_watch_error, so the two messages cannot drift apart.
  return Error::io(ENOSPC).context("watch " + folder.string() + ": " +
                                   inotify_watch_error(ENOSPC).outermost());
}

// The probe may overwrite errno, so callers must have saved theirs first.
bool descriptors_exhausted() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return false;
  }
  // Any other failure, such as ENFILE, yields false, and inotify_init_error then names the
  // instance limit.
  return errno == EMFILE;
}

Error inotify_init_error(int errno_value) {
  Error error = Error::io(errno_value);
  // inotify_init1 gives EMFILE both for the per-user instance limit and for a
  // process out of file descriptors: the two need different remedies.
  if (errno_value == EMFILE && descriptors_exhausted()) {
    error.context("open file limit of the process reached (raise the limit on open files)");
  } else if (errno_value == EMFILE) {
    error.context("inotify instance limit reached (raise fs.inotify.max_user_instances)");
  } else if (errno_value == ENFILE) {
    error.context("open file limit of the system reached (raise fs.file-max)");
  }
  return error;
}

}  // namespace tidewell::platform
