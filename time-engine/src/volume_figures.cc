/*
 * Reads a volume's free and total space through a query the caller can supply, with
 * platform::volume_space as the default.
 */
#include "tidewell/engine/volume_figures.h"

#include "tidewell/engine/unicode_text.h"

namespace tidewell::engine {

Result<VolumeFigures> read_volume_space(const std::filesystem::path& path) {
  return read_volume_figures(path, &platform::volume_space);
}

Result<VolumeFigures> read_volume_figures(const std::filesystem::path& path,
                                          const VolumeQuery& query) {
  TW_ASSIGN_OR_RETURN_CTX(const platform::VolumeSpace first, query(path),
                          "read free space for " + path_text(path));
  TW_ASSIGN_OR_RETURN_CTX(const platform::VolumeSpace second, query(path),
                          "read capacity for " + path_text(path));
  // The two figures come from separate queries, so they can differ slightly in time; either query
  // failing fails the whole read.
  return VolumeFigures{first.available, second.total};
}

}  // namespace tidewell::engine
