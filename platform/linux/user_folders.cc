/*
 * Finds the user's folders: an environment variable wins if it holds an absolute path, otherwise a
 * fixed name under the home folder is used. The home folder comes from HOME or else from the
 * password database. runtime_home has no fallback, so its callers must handle nullopt. The lookups
 * create nothing; create_private_directory does that as a separate step.
 */
#include "tidewell/platform/user_folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tidewell/platform/file.h"

namespace tidewell::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = ::getenv(name);
  // A relative value counts as unset, and so does an empty one, whose first character is the NUL.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

Result<fs::path> under_home(const char* variable, const char* fallback) {
  if (auto set = absolute_variable(variable)) return *set;
  TW_ASSIGN_OR_RETURN(fs::path home, home_folder());
  return home / fallback;
}

}  // namespace

std::optional<std::string> environment_value(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<fs::path> home_folder() {
  if (auto home = absolute_variable("HOME")) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  // getpwuid_r returns its error instead of setting errno. A user without an entry gives 0 with
  // found null, which the next check turns into ENOENT.
  if (rc != 0) return fail(Error::io(rc));
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return fail(Error::io(ENOENT));
  }
  return fs::path(found->pw_dir);
}

Result<fs::path> config_home() { return under_home("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> data_home() { return under_home("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> cache_home() { return under_home("XDG_CACHE_HOME", ".cache"); }

Result<fs::path> state_home() { return under_home("XDG_STATE_HOME", ".local/state"); }

std::optional<fs::path> runtime_home() { return absolute_variable("XDG_RUNTIME_DIR"); }

Status create_private_directory(const fs::path& path) {
  if (path.has_parent_path()) TW_RETURN_IF_ERROR(platform::create_directories(path.parent_path()));
  // Creating first and looking only on EEXIST leaves no gap between a check and the creation.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(Error::io(errno));
  TW_ASSIGN_OR_RETURN(const FileMetadata metadata, stat_path(path));
  if (metadata.type != FileType::kDirectory) return fail(Error::io(ENOTDIR));
  // An older folder may have been made with the default mode: narrow it. One
  // that is private already is left alone, so that a folder on a volume
  // mounted read-only gets as far as its first write.
  if (metadata.permissions == 0700) return {};
  if (::chmod(path.c_str(), 0700) != 0) return fail(Error::io(errno));
  return {};
}

}  // namespace tidewell::platform
