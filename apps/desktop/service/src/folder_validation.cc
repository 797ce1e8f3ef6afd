/*
 * Checks folder lists in two situations. A list being saved is refused as a whole at its first bad
 * entry, and good entries are stored in canonical form. Settings already on file are swept
 * instead: bad folders are taken out one by one and described in messages, and the rest stay in
 * use. Both compare against the canonical data root, and both take their wording from one of two
 * text tables, for protected and for excluded folders.
 */
#include <cerrno>
#include <string>
#include <utility>

#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/paths.h"
#include "tidewell/service/save_settings.h"

namespace tidewell::service {

const FolderListTexts kProtectedFolderTexts = {
    "protected path is not a folder: ",
    "protected folder does not exist: ",
    "protected folder cannot be read: ",
    "Tidewell's own storage cannot be selected as a protected folder",
    "protected folder",
};
const FolderListTexts kExclusionTexts = {
    "excluded path is not a folder: ",
    "excluded folder does not exist: ",
    "excluded folder cannot be read: ",
    "Tidewell's own storage cannot be selected as an exclusion",
    "excluded folder",
};

namespace {

const fs::path* find_equal(const std::vector<fs::path>& paths, const fs::path& path) {
  for (const fs::path& member : paths) {
    if (engine::path_components_equal(member, path)) return &member;
  }
  return nullptr;
}

// Only a path that is not there is missing; one the system will not let us
// look at (no permission, a loop of links) is there for all we know.
bool is_absent(const Error& error) { return error.is_io(ENOENT) || error.is_io(ENOTDIR); }

}  // namespace

Result<std::vector<fs::path>> validate_folder_list(const std::vector<std::string>& entries,
                                                   const std::vector<fs::path>& saved,
                                                   const fs::path& data_root,
                                                   const FolderListTexts& texts) {
  Result<fs::path> canonical_root = platform::canonicalize(data_root);
  // If the data root cannot be resolved, the path as given still serves for the overlap test.
  const fs::path root = canonical_root ? *canonical_root : data_root;
  std::vector<fs::path> accepted;
  for (const std::string& entry : entries) {
    TW_RETURN_IF_ERROR(require_path_text(entry, texts.what));
    const fs::path given = path_from_bytes(entry);
    fs::path folder;
    Result<platform::FileMetadata> metadata = platform::stat_path(given);
    if (metadata && metadata->type == platform::FileType::kDirectory) {
      Result<fs::path> canonical = platform::canonicalize(given);
      if (!canonical) return fail(std::move(canonical).error());
      folder = std::move(*canonical);
    } else if (metadata) {
      return fail_condition(Condition::kInputRefused, texts.not_a_folder + entry);
    } else if (const fs::path* known = find_equal(saved, given)) {
      // A folder on a drive that is not attached now stays configured.
      folder = *known;
    } else if (is_absent(metadata.error())) {
      return fail_condition(Condition::kInputRefused, texts.does_not_exist + entry);
    } else {
      // Reached when the look-up failed for another reason than absence and the folder is not a
      // saved one; the system's error is passed on with the entry added.
      return fail(std::move(metadata).error().context(texts.cannot_be_read + entry));
    }
    // Both directions matter: with the data root at /d/store, the folder /d/store/x lies inside it
    // and /d would take it in.
    if (engine::path_starts_with(folder, root) || engine::path_starts_with(root, folder)) {
      return fail_condition(Condition::kInputRefused, texts.overlaps_data_root);
    }
    // Comparing after canonicalization makes two spellings of one folder, such as a link and its
    // target, a single entry. The first keeps its place.
    if (find_equal(accepted, folder) == nullptr) accepted.push_back(std::move(folder));
  }
  return accepted;
}

// Changes both lists in place and returns one message per dropped folder. The folders themselves
// are not looked up on disk, so one that is missing at the moment stays.
std::vector<std::string> drop_unusable_folders(AppSettings& settings, const fs::path& data_root,
                                               const fs::path& settings_path) {
  Result<fs::path> canonical_root = platform::canonicalize(data_root);
  const fs::path root = canonical_root ? *canonical_root : data_root;
  std::vector<std::string> dropped;
  auto sweep = [&](std::vector<fs::path>& list, const char* kind, const FolderListTexts& texts) {
    std::vector<fs::path> kept;
    for (fs::path& folder : list) {
      std::string reason;
      // Tested first because an empty path is not absolute either and would otherwise get the less
      // exact reason.
      if (folder.empty()) {
        reason = "it is empty";
      } else if (!folder.is_absolute()) {
        reason = "it is not an absolute path";
      } else if (engine::path_starts_with(folder, root) || engine::path_starts_with(root, folder)) {
        reason = texts.overlaps_data_root;
      }
      if (reason.empty()) {
        // Moved only when kept: the other branch still reads the path for its message.
        kept.push_back(std::move(folder));
      } else {
        dropped.push_back(std::string(kind) + " \"" + path_bytes(folder) + "\" in " +
                          path_bytes(settings_path) + " was dropped: " + reason);
      }
    }
    list = std::move(kept);
  };
  sweep(settings.protected_roots, "protected folder", kProtectedFolderTexts);
  sweep(settings.exclusions, "excluded folder", kExclusionTexts);
  return dropped;
}

}  // namespace tidewell::service
