#include "tidewell/platform/user_folders.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tidewell/platform/file.h"

namespace tidewell::platform {

std::optional<std::string> environment_value(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> home_folder() {
  if (auto home = environment_value("HOME"); home && !home->empty()) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (error != 0) return fail(Error::io(error));
  if (found == nullptr || found->pw_dir == nullptr) return fail(Error::io(ENOENT));
  return std::filesystem::path(found->pw_dir);
}

Status create_private_directory(const std::filesystem::path& path) {
  if (path.has_parent_path()) TW_RETURN_IF_ERROR(platform::create_directories(path.parent_path()));
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(Error::io(errno));
  TW_ASSIGN_OR_RETURN(const FileMetadata metadata, stat_path(path));
  if (metadata.type != FileType::kDirectory) return fail(Error::io(ENOTDIR));
  // An older folder may have been made with the default mode: narrow it.
  if (::chmod(path.c_str(), 0700) != 0) return fail(Error::io(errno));
  return {};
}

}  // namespace tidewell::platform
