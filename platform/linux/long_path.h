// Paths of PATH_MAX bytes or more: every call that takes a path refuses them
// (ENAMETOOLONG), though the kernel lets such files exist. Such a path's head is
// opened one piece short enough for a call at a time, each piece relative to
// the folder the previous one reached; what is left is then used relative to
// the last folder reached. Links inside the head are followed, as the one call
// would have followed them.
#pragma once

#include <limits.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform {

struct PathAt {
  UniqueFd folder;  // invalid: relative to the working folder
  std::string rest;
  int at() const;
};

// Opens folders of path's head until what is left is shorter than limit bytes
// (at most PATH_MAX). A single name that alone is too long fails with
// ENAMETOOLONG; a folder on the way that cannot be opened, with its error.
Result<PathAt> reach_long_path(std::string_view path, size_t limit = PATH_MAX);

// open(2) of a path of any length; the system's error otherwise.
Result<UniqueFd> open_any_length(const char* path, int flags);

}  // namespace tidewell::platform
