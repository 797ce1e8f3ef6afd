#include "tidewell/storage/paths.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"
#include "tidewell/platform/paths.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

namespace {

// Whether text is an absolute path that normalizing would return unchanged: no
// empty, "." or ".." component and no trailing separator.
bool already_normal(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  if (text.size() == 1) return true;
  if (text.back() == '/') return false;
  size_t start = 1;
  for (;;) {
    const size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

}  // namespace

Result<fs::path> normalize_path(const fs::path& path) {
  // Most callers pass paths that are already normal; building a new one component
  // by component would cost an allocation per component.
  // (A Windows path begins with its drive, never with '/': it takes the long way.)
  if (already_normal(path_bytes(path))) return path;
  platform::RootedPath rooted = platform::split_root(path);
  if (rooted.root.empty()) {
    TW_ASSIGN_OR_RETURN(const fs::path cwd, platform::current_directory());
    rooted = platform::split_root(cwd / path);
  }
  // Windows reads '/' as a separator too; the one normal form has only its
  // own, or C:/a and C:\a would be two files. (No change on Linux.)
  fs::path out = std::move(rooted.root);
  out.make_preferred();
  // Built at the end: a share's root is no parent_path() of the names below it
  // for the standard library of MinGW's GCC.
  std::vector<fs::path> names;
  for (const fs::path& part : rooted.rest) {
    const std::string text = path_bytes(part);
    if (text.empty() || text == ".") continue;
    if (text == "..") {
      if (names.empty()) {
        return fail_condition(Condition::kPathEscapesRoot,
                              "path escapes filesystem root: " + path_display(path));
      }
      names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  for (const fs::path& name : names) out /= name;
  // The verbatim and the plain spelling of one file are one path.
  return platform::plain_form(out);
}

Result<ExistingPath> resolve_existing_path_with_metadata(const fs::path& path) {
  ExistingPath existing;
  TW_ASSIGN_OR_RETURN(existing.path, normalize_path(path));
  auto metadata = platform::stat_path(existing.path);
  if (!metadata) {
    // Only a missing entry is "does not exist"; a folder on the way that may
    // not be searched, or any other refusal, keeps its own cause to be told.
    if (metadata.error().is_io(ENOENT)) {
      return fail_condition(Condition::kPathMissing,
                            "path does not exist: " + path_display(existing.path));
    }
    return fail(
        std::move(metadata).error().context("read metadata " + path_display(existing.path)));
  }
  existing.metadata = *metadata;
  return existing;
}

Result<fs::path> resolve_existing_path(const fs::path& path) {
  TW_ASSIGN_OR_RETURN(ExistingPath existing, resolve_existing_path_with_metadata(path));
  return std::move(existing.path);
}

std::string path_display(const fs::path& path) {
  const std::string bytes = path_bytes(path);
  const std::string_view text = bytes;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = utf8_sequence_length(text.substr(i));
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool file_state_unchanged(const platform::FileMetadata& before,
                          const platform::FileMetadata& after) {
  return before.size == after.size && before.modified == after.modified;
}

}  // namespace tidewell::storage
