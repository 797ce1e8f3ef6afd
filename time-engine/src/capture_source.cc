#include "capture_source.h"

#include <optional>
#include <utility>

#include "tidewell/engine/path_matching.h"
#include "tidewell/platform/held_folder.h"

namespace tidewell::engine {

namespace {

// The deepest root that holds path, compared name by name as written: the
// engine's paths are its roots joined with the names it found below them.
std::optional<fs::path> root_of(const std::vector<fs::path>& roots, const fs::path& path) {
  std::optional<fs::path> best;
  for (const fs::path& root : roots) {
    if (!path_starts_with(path, root) || path_components_equal(path, root)) continue;
    if (!best || path_component_count(root) > path_component_count(*best)) best = root;
  }
  return best;
}

}  // namespace

storage::CaptureOpen open_below_roots(std::vector<fs::path> roots) {
  return [roots = std::move(roots)](const fs::path& path) -> Result<platform::OpenedFile> {
    if (const auto root = root_of(roots, path)) return platform::open_beneath(*root, path);
    return platform::open_for_read_with_metadata(path);
  };
}

}  // namespace tidewell::engine
