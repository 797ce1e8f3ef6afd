// Writing one chunk object and its row: the store's own step of a capture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "connection.h"
#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// Stores one chunk (at most the maximum chunk size) unless it is stored already,
// and upserts its chunks row. Runs inside the caller's hold of the connection
// lock and open transaction; never begins or commits one. Objects it installs
// stay on disk even if the caller rolls back.
Result<ChunkRef> put_chunk_object(const Store& store, Connection& connection,
                                  std::span<const uint8_t> chunk, UtcTime created_at);

}  // namespace tidewell::storage
