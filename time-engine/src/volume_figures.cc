#include "tidewell/engine/volume_figures.h"

#include "tidewell/engine/unicode_text.h"

namespace tidewell::engine {

Result<VolumeFigures> read_volume_space(const std::filesystem::path& path) {
  return read_volume_figures(path, &platform::volume_space);
}

Result<VolumeFigures> read_volume_figures(const std::filesystem::path& path,
                                          const VolumeQuery& query) {
  auto first = query(path);
  if (!first)
    return fail(std::move(first).error().context("read free space for " + path_text(path)));
  auto second = query(path);
  if (!second)
    return fail(std::move(second).error().context("read capacity for " + path_text(path)));
  return VolumeFigures{first->available, second->total};
}

}  // namespace tidewell::engine
