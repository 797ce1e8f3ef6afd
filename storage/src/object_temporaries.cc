#include "tidewell/storage/object_temporaries.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/walker.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {

namespace {

bool is_temporary_name(std::string_view name) {
  return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

}  // namespace

Result<uint64_t> remove_stale_object_temporaries(const Store& store, UtcTime now,
                                                 std::chrono::seconds min_age) {
  const std::filesystem::path& objects = store.objects_dir();
  uint64_t removed = 0;
  std::optional<Error> failure;
  auto walked = platform::walk_tree(objects, [&](const platform::WalkEntry& entry) {
    // Temporary files live only in the prefix folders, one level down.
    if (entry.error) return platform::WalkAction::kSkip;
    if (entry.depth == 1) {
      return entry.type == platform::FileType::kDirectory ? platform::WalkAction::kContinue
                                                          : platform::WalkAction::kSkip;
    }
    if (entry.type != platform::FileType::kRegular ||
        !is_temporary_name(path_bytes(entry.path().filename()))) {
      return platform::WalkAction::kSkip;
    }
    auto metadata = platform::lstat_path(entry.path());
    if (!metadata || metadata->type != platform::FileType::kRegular) {
      return platform::WalkAction::kContinue;
    }
    if (now - metadata->modified <= min_age) return platform::WalkAction::kContinue;
    if (auto gone = platform::remove_file(entry.path()); !gone) {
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

}  // namespace tidewell::storage
