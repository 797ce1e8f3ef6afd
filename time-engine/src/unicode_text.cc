/*
 * Paths in the engine's messages read as the storage layer displays them.
 */
#include "tidewell/engine/unicode_text.h"

#include "tidewell/storage/paths.h"

namespace tidewell::engine {

std::string path_text(const std::filesystem::path& path) { return storage::path_display(path); }

}  // namespace tidewell::engine
