#include "tidewell/platform/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tidewell::platform {

bool paths_fold_case() { return false; }

Result<std::filesystem::path> current_directory() {
  std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
  if (!cwd) return fail(Error::io(errno));
  return std::filesystem::path(cwd.get());
}

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(Error::io(errno));
  return std::filesystem::path(resolved.get());
}

}  // namespace tidewell::platform
