/*
 * Recognizes what is left of a store whose database is gone and moves it into a folder of its own.
 * holds_entries and companions_without_database only look; set_aside moves the entries one by one
 * through move_into, and lost_index_note words the outcome for the user. An entry that is already
 * gone counts as moved, so a move broken off halfway can be repeated into the same folder.
 */
#include "lost_index.h"

#include <cerrno>
#include <string>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/walker.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

namespace {

Status move_into(const fs::path& source, const fs::path& folder) {
  auto moved = platform::move_file_no_replace(source, folder / source.filename());
  // Another process opening the same store may have moved it first.
  if (!moved && moved.error().is_io(ENOENT)) return {};
  return with_context(std::move(moved), [&] { return "set aside " + path_bytes(source); });
}

}  // namespace

Result<bool> holds_entries(const fs::path& folder) {
  auto metadata = platform::lstat_path(folder);
  if (!metadata) {
    if (metadata.error().is_io(ENOENT)) return false;
    return fail(std::move(metadata).error().context("look at " + path_bytes(folder)));
  }
  // lstat does not follow links, so a symbolic link to a folder gives false too.
  if (metadata->type != platform::FileType::kDirectory) return false;
  bool found = false;
  TW_RETURN_IF_ERROR_CTX(platform::walk_tree(folder,
                                             [&](const platform::WalkEntry&) {
                                               // One entry settles the answer, so the walk stops
                                               // there however large the folder is.
                                               found = true;
                                               return platform::WalkAction::kStop;
                                             }),
                         "list " + path_bytes(folder));
  return found;
}

bool companions_without_database(const fs::path& data_root) {
  auto database = platform::lstat_path(data_root / kMetadataFileName);
  // Only ENOENT proves the database absent; after another error, such as a denied permission, the
  // answer is false and its companions stay put.
  if (database || !database.error().is_io(ENOENT)) return false;
  for (const std::string& name : companion_names()) {
    if (platform::lstat_path(data_root / name)) return true;
  }
  return false;
}

Result<fs::path> set_aside(const fs::path& data_root, const std::vector<std::string>& names,
                           std::optional<fs::path> into) {
  fs::path aside;
  if (into) {
    aside = *into;
  } else {
    // With set-aside-1 and set-aside-2 present, the third look gives ENOENT and set-aside-3 is
    // taken.
    for (int number = 1;; ++number) {
      aside = data_root / ("set-aside-" + std::to_string(number));
      auto existing = platform::lstat_path(aside);
      if (!existing && existing.error().is_io(ENOENT)) break;
    }
  }
  TW_RETURN_IF_ERROR_CTX(platform::create_directories(aside), "create " + path_bytes(aside));
  // A failure ends the loop and leaves the entries before it moved.
  for (const std::string& name : names) TW_RETURN_IF_ERROR(move_into(data_root / name, aside));
  TW_RETURN_IF_ERROR_CTX(platform::sync_directory(data_root), "flush " + path_bytes(data_root));
  return aside;
}

std::vector<std::string> companion_names() {
  std::vector<std::string> names;
  for (const char* suffix : kDatabaseCompanions) {
    names.push_back(std::string(kMetadataFileName) + suffix);
  }
  return names;
}

std::string lost_index_note(const fs::path& aside) {
  return "Tidewell's version index was missing, so the versions kept before could not be "
         "listed; they were set aside unchanged in " +
         path_bytes(aside) + " and protection goes on with a new history";
}

}  // namespace tidewell::storage
