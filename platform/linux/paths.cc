#include "tidewell/platform/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "tidewell/platform/file.h"

namespace tidewell::platform {

bool paths_fold_case() { return false; }

RootedPath split_root(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {{}, path};
  return {path.root_path(), path.relative_path()};
}

Result<std::filesystem::path> current_directory() {
  std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
  if (!cwd) return fail(Error::io(errno));
  return std::filesystem::path(cwd.get());
}

namespace {

// The kernel's own limit on links met in one lookup.
constexpr int kMaxLinks = 40;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The names of a path in order, without empty ones.
std::deque<std::string> names_of(std::string_view path) {
  std::deque<std::string> names;
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

Result<std::string> read_link_at(int folder, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (length < 0) return fail(Error::io(errno));
  if (static_cast<size_t>(length) == target.size()) return fail(Error::io(ENAMETOOLONG));
  target.resize(static_cast<size_t>(length));
  return target;
}

// realpath for a path of PATH_MAX bytes or more, which realpath refuses though
// such folders exist: resolved one name at a time from a held folder, a link's
// target walked in its place. Linear in the names, where trying ever shorter
// heads with realpath would cost their square.
Result<std::filesystem::path> canonicalize_long(const std::filesystem::path& path) {
  std::string start = path.native();
  if (!path.is_absolute()) {
    TW_ASSIGN_OR_RETURN(const std::filesystem::path cwd, current_directory());
    start = cwd.native() + "/" + start;
  }
  std::deque<std::string> pending = names_of(start);
  std::string resolved;  // empty for the root
  UniqueFd at(::open("/", kFolderFlags));
  if (!at.valid()) return fail(Error::io(errno));
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // resolved names a real folder, so its ".." is its parent.
      if (resolved.empty()) continue;
      resolved.resize(resolved.rfind('/'));
      UniqueFd up(::openat(at.get(), "..", kFolderFlags));
      if (!up.valid()) return fail(Error::io(errno));
      at = std::move(up);
      continue;
    }
    struct stat st;
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(Error::io(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(Error::io(ELOOP));
      TW_ASSIGN_OR_RETURN(const std::string target, read_link_at(at.get(), name));
      std::deque<std::string> spliced = names_of(target);
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      if (!target.empty() && target.front() == '/') {
        resolved.clear();
        UniqueFd root(::open("/", kFolderFlags));
        if (!root.valid()) return fail(Error::io(errno));
        at = std::move(root);
      }
      continue;
    }
    resolved += "/" + name;
    if (!S_ISDIR(st.st_mode)) {
      if (!pending.empty()) return fail(Error::io(ENOTDIR));
      break;
    }
    UniqueFd next(::openat(at.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next.valid()) return fail(Error::io(errno));
    at = std::move(next);
  }
  return std::filesystem::path(resolved.empty() ? std::string("/") : resolved);
}

}  // namespace

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (resolved) return std::filesystem::path(resolved.get());
  if (errno != ENAMETOOLONG) return fail(Error::io(errno));
  return canonicalize_long(path);
}

}  // namespace tidewell::platform
