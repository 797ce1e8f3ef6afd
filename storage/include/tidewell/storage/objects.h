// Chunk objects: each stored chunk is one file objects/<2 hex>/<hash>.zst holding a
// single zstd frame of the chunk, named by the BLAKE3 hash of its content. Files
// appear only whole: written to a temporary file beside them, flushed, moved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// Where the object of a hash lives. Pure: touches nothing on disk.
std::filesystem::path object_path(const Store& store, std::string_view hash);

// Moves a finished temporary file over destination in one durable step; the
// error reads "atomically replace {destination} with {source}".
Status replace_file_atomically(const std::filesystem::path& source,
                               const std::filesystem::path& destination);

}  // namespace tidewell::storage
