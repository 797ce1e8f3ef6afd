#include "tidewell/platform/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_calls.h"
#include "long_path.h"

namespace tidewell::platform {

namespace {

// The walk holds a descriptor for the root and for at most this many of the
// deepest levels, so an absurdly deep tree cannot exhaust the process's
// descriptor limit. A level that gave its descriptor up gets it back through
// ".." of its child when the walk climbs back to it.
constexpr size_t kMaxHeldLevels = 128;

// O_NONBLOCK: even if a folder were swapped for a FIFO between listing and
// opening, O_DIRECTORY refuses it before any blocking open could happen.
constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// One listed entry. A folder's whole listing is held while it is walked, so an
// entry stays small: an errno rather than an Error.
struct Item {
  std::string name;
  FileType type = FileType::kOther;
  int errno_value = 0;  // its metadata could not be read
};

// The folders from the root down to the one being listed. Their paths are
// prefixes of one text, the walk's trail, so that a deep walk keeps its paths
// in memory once rather than once per level.
struct Level {
  std::string name;        // the folder's own name; empty for the root
  size_t path_length = 0;  // the length of its path in the trail
  UniqueFd fd;             // invalid while given up (see kMaxHeldLevels)
  // The folder's identity, noted when its descriptor was given up, so that a
  // folder moved meanwhile is not taken back through ".." of its child.
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<Item> items;
  size_t next = 0;
};

// folder / name as fs::path joins them: one separator between.
std::string joined(std::string_view folder, const std::string& name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

FileType type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

// Lists an open folder without consuming fd (the listing uses a duplicate, so fd
// stays usable for openat of the children afterwards).
Result<std::vector<Item>> list_folder(int fd) {
  const int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return fail(Error::io(errno));
  UniqueDir dir(::fdopendir(dup_fd));
  if (!dir) {
    const int err = errno;
    ::close(dup_fd);
    return fail(Error::io(err));
  }
  std::vector<Item> items;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) return fail(Error::io(errno));
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    Item item{std::string(name), FileType::kOther, 0};
    switch (ent->d_type) {
      case DT_REG:
        item.type = FileType::kRegular;
        break;
      case DT_DIR:
        item.type = FileType::kDirectory;
        break;
      case DT_LNK:
        item.type = FileType::kSymlink;
        break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          item.type = type_from_mode(st.st_mode);
        } else if (errno == ENOENT) {
          continue;  // gone since the listing: nothing to report
        } else {
          item.errno_value = errno;
        }
        break;
      }
      default:
        item.type = FileType::kOther;
        break;
    }
    items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  return items;
}

// Opens name inside the deepest level of the stack. Levels without a
// descriptor below the deepest held one (only after a folder moved during the
// walk) are reopened one name at a time from it: a single relative path could
// pass PATH_MAX, and O_NOFOLLOW on every step keeps a folder swapped for a
// link meanwhile from leading the walk out of the tree.
Result<UniqueFd> open_child(const std::vector<Level>& levels, const std::string& name) {
  size_t held = levels.size();
  while (held > 0 && !levels[held - 1].fd.valid()) --held;
  // The root level always holds its descriptor, so held >= 1 here.
  int at = levels[held - 1].fd.get();
  UniqueFd hop;
  for (size_t i = held; i < levels.size(); ++i) {
    UniqueFd next(::openat(at, levels[i].name.c_str(), kOpenFolderFlags));
    if (!next.valid()) return fail(Error::io(errno));
    hop = std::move(next);
    at = hop.get();
  }
  UniqueFd child(::openat(at, name.c_str(), kOpenFolderFlags));
  if (!child.valid()) return fail(Error::io(errno));
  return child;
}

// Closes the descriptor of a level in the middle of the stack, noting what it was.
void give_up(Level& level) {
  struct stat st;
  if (::fstat(level.fd.get(), &st) != 0) return;  // kept: nothing to know it by
  level.device = st.st_dev;
  level.inode = st.st_ino;
  level.fd = UniqueFd();
}

// Takes a given-up folder's descriptor back through ".." of its child, unless
// ".." is another folder now (the folder moved): then the folder keeps none.
void take_back(Level& level, const Level& child) {
  if (level.fd.valid() || !child.fd.valid()) return;
  UniqueFd parent(::openat(child.fd.get(), "..", kOpenFolderFlags));
  struct stat st;
  if (!parent.valid() || ::fstat(parent.get(), &st) != 0) return;
  if (st.st_dev == level.device && st.st_ino == level.inode) level.fd = std::move(parent);
}

}  // namespace

std::string_view WalkEntry::name() const {
  const std::string_view all(text);
  return all.substr(all.rfind('/') + 1);
}

fs::path WalkEntry::path() const { return fs::path(text); }

Status walk_tree(const fs::path& root, const WalkVisitor& visit, WalkReads reads) {
  // A root deeper than PATH_MAX (a folder the notifier found deep in a tree)
  // is reached folder by folder.
  TW_ASSIGN_OR_RETURN(UniqueFd root_fd, open_any_length(root.c_str(), kOpenFolderFlags));
  TW_ASSIGN_OR_RETURN(std::vector<Item> root_items, list_folder(root_fd.get()));

  std::string trail = root.native();
  std::vector<Level> levels;
  levels.push_back(
      Level{std::string(), trail.size(), std::move(root_fd), 0, 0, std::move(root_items), 0});

  while (!levels.empty()) {
    if (levels.back().next == levels.back().items.size()) {
      if (levels.size() >= 2) take_back(levels[levels.size() - 2], levels.back());
      levels.pop_back();
      continue;
    }
    Item item = std::move(levels.back().items[levels.back().next++]);
    const std::string_view folder = std::string_view(trail).substr(0, levels.back().path_length);
    WalkEntry entry{joined(folder, item.name), item.type, levels.size(), std::nullopt,
                    std::nullopt};
    if (item.errno_value != 0) entry.error = Error::io(item.errno_value);
    if (reads == WalkReads::kFileMetadata && !entry.error && item.type != FileType::kDirectory &&
        item.type != FileType::kSymlink) {
      // The deepest level always holds its descriptor (see give_up).
      struct stat st;
      if (::fstatat(levels.back().fd.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.metadata = metadata_from_stat(st);
      }
    }

    UniqueFd child;
    if (entry.type == FileType::kDirectory && !entry.error) {
      auto opened = open_child(levels, item.name);
      if (opened) {
        child = std::move(*opened);
      } else if (opened.error().is_io(ENOENT)) {
        continue;  // gone since the listing: nothing to report
      } else {
        entry.error = std::move(opened).error();
      }
    }

    const WalkAction action = visit(entry);
    if (action == WalkAction::kStop) return {};
    if (action == WalkAction::kSkip || !child.valid()) continue;

    auto items = list_folder(child.get());
    if (!items) {
      entry.error = std::move(items).error();
      if (visit(entry) == WalkAction::kStop) return {};
      continue;
    }
    trail = std::move(entry.text);
    levels.push_back(
        Level{std::move(item.name), trail.size(), std::move(child), 0, 0, std::move(*items), 0});
    // Index 0, the root, always keeps its descriptor.
    if (levels.size() > kMaxHeldLevels + 1) give_up(levels[levels.size() - 1 - kMaxHeldLevels]);
  }
  return {};
}

}  // namespace tidewell::platform
