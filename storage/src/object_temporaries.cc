/*
 * Deletes temporary files that object writes left behind in the prefix folders of the objects
 * directory. Both public removers run the same walk, remove_temporaries, and differ only in the
 * age test they hand it. A file is recognised by its folder and file name alone, in
 * is_object_temporary, which has to accept the names that install_new_object and replace_object
 * build: a format changed there alone would leave its files lying. The first removal that fails
 * ends the walk.
 */
#include "tidewell/storage/object_temporaries.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <string_view>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/walker.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {

namespace {

constexpr size_t kHashLength = 64;
constexpr size_t kUuidLength = 36;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

// Lower-case hyphenated, as Uuid::to_string writes it.
bool is_uuid_text(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

// The folders object_path builds: the first two characters of the hash, or "__" for a hash without
// a usable prefix. So "ab" passes, "AB" and "abc" do not.
bool is_prefix_folder(std::string_view name) {
  return name == "__" || (name.size() == 2 && is_lower_hex(name));
}

// Removes the temporaries for which old_enough holds; see the header.
Result<uint64_t> remove_temporaries(
    const std::filesystem::path& objects,
    const std::function<bool(const platform::FileMetadata&)>& old_enough) {
  uint64_t removed = 0;
  std::optional<Error> failure;
  auto walked = platform::walk_tree(objects, [&](const platform::WalkEntry& entry) {
    // Temporary files live only in the prefix folders, one level down.
    if (entry.error) return platform::WalkAction::kSkip;
    if (entry.depth == 1) {
      return entry.type == platform::FileType::kDirectory &&
                     is_prefix_folder(path_bytes(entry.path().filename()))
                 ? platform::WalkAction::kContinue
                 : platform::WalkAction::kSkip;
    }
    if (entry.type != platform::FileType::kRegular ||
        !is_object_temporary(path_bytes(entry.path().parent_path().filename()),
                             path_bytes(entry.path().filename()))) {
      return platform::WalkAction::kSkip;
    }
    // Read afresh, without following a link, as the entry may have changed since the walk listed
    // it; one that cannot be read is passed over.
    auto metadata = platform::lstat_path(entry.path());
    if (!metadata || metadata->type != platform::FileType::kRegular) {
      return platform::WalkAction::kContinue;
    }
    if (!old_enough(*metadata)) return platform::WalkAction::kContinue;
    if (auto gone = platform::remove_file(entry.path()); !gone) {
      // Already gone, for instance moved into place by its writer: no failure, and not counted.
      if (gone.error().is_io(ENOENT)) return platform::WalkAction::kContinue;
      failure =
          std::move(gone.error()).context("remove stale temporary " + path_display(entry.path()));
      return platform::WalkAction::kStop;
    }
    ++removed;
    return platform::WalkAction::kContinue;
  });
  if (!walked) return fail(std::move(walked.error()).context("list " + path_display(objects)));
  if (failure) return fail(std::move(*failure));
  return removed;
}

}  // namespace

bool is_object_temporary(std::string_view folder_name, std::string_view file_name) {
  if (!is_prefix_folder(folder_name)) return false;
  constexpr std::string_view kSuffix = ".tmp";
  if (!file_name.starts_with('.') || !file_name.ends_with(kSuffix)) return false;
  // In the bare name ".tmp" one dot serves both tests: the length wraps round to npos and middle
  // becomes "tmp", which the size check below rejects.
  std::string_view middle = file_name.substr(1, file_name.size() - 1 - kSuffix.size());
  constexpr std::string_view kReplacing = "tidewell-restore-";
  if (middle.starts_with(kReplacing)) return is_uuid_text(middle.substr(kReplacing.size()));
  // "{object file name}.{uuid}".
  if (middle.size() < kUuidLength + 1 || middle[middle.size() - kUuidLength - 1] != '.') {
    return false;
  }
  if (!is_uuid_text(middle.substr(middle.size() - kUuidLength))) return false;
  const std::string_view object = middle.substr(0, middle.size() - kUuidLength - 1);
  // install_new_object writes this name when the object's own is not valid UTF-8, so there is no
  // hash to check.
  if (object == "object") return true;
  constexpr std::string_view kObjectSuffix = ".zst";
  if (object.size() != kHashLength + kObjectSuffix.size() || !object.ends_with(kObjectSuffix)) {
    return false;
  }
  const std::string_view hash = object.substr(0, kHashLength);
  // A hash beginning "ab" must lie in folder "ab"; under "__" any lower-case hash is accepted.
  return is_lower_hex(hash) && (folder_name == "__" || hash.starts_with(folder_name));
}

Result<uint64_t> remove_stale_object_temporaries(const Store& store, UtcTime now,
                                                 std::chrono::seconds min_age) {
  return remove_temporaries(store.objects_dir(), [&](const platform::FileMetadata& metadata) {
    // Strictly older: a file exactly min_age old stays, as does one modified later than now.
    return now - metadata.modified > min_age;
  });
}

// Without an age test this also takes a temporary still being written, whose writer then fails to
// move it into place.
Result<uint64_t> remove_object_temporaries(const std::filesystem::path& objects_dir) {
  return remove_temporaries(objects_dir, [](const platform::FileMetadata&) { return true; });
}

}  // namespace tidewell::storage
