#include "long_path.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace tidewell::platform {

int PathAt::at() const { return folder.valid() ? folder.get() : AT_FDCWD; }

Result<PathAt> reach_long_path(std::string_view path, size_t limit) {
  PathAt reached;
  while (path.size() >= limit) {
    // The last separator that leaves a head short enough; at 0 only the root
    // would be left, which means one name alone is too long.
    const size_t cut = path.rfind('/', limit - 1);
    if (cut == std::string_view::npos || cut == 0) return fail(Error::io(ENAMETOOLONG));
    const std::string head(path.substr(0, cut));
    UniqueFd next(::openat(reached.at(), head.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid()) return fail(Error::io(errno));
    reached.folder = std::move(next);
    path.remove_prefix(cut + 1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  }
  reached.rest = path.empty() ? std::string(".") : std::string(path);
  return reached;
}

Result<UniqueFd> open_any_length(const char* path, int flags) {
  UniqueFd fd(::open(path, flags));
  if (fd.valid()) return fd;
  if (errno != ENAMETOOLONG) return fail(Error::io(errno));
  TW_ASSIGN_OR_RETURN(const PathAt reached, reach_long_path(path));
  fd = UniqueFd(::openat(reached.at(), reached.rest.c_str(), flags));
  if (!fd.valid()) return fail(Error::io(errno));
  return fd;
}

}  // namespace tidewell::platform
