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

// Stores one chunk (at most the maximum chunk size) unless it is stored already,
// and upserts its chunks row. Runs inside the caller's hold of the connection
// lock and open transaction; never begins or commits one. Objects it installs
// stay on disk even if the caller rolls back.
Result<ChunkRef> put_chunk_object(const Store& store, Connection& connection,
                                  std::span<const uint8_t> chunk, UtcTime created_at);

// Moves a finished temporary file over destination in one durable step; the
// error reads "atomically replace {destination} with {source}".
Status replace_file_atomically(const std::filesystem::path& source,
                               const std::filesystem::path& destination);

}  // namespace tidewell::storage
