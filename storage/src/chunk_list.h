// A version's chunk list, read inside the caller's hold of the connection lock.
#pragma once

#include <string_view>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// The version's chunks in file order (by ordinal); empty for an empty file or a
// deletion marker.
Result<std::vector<ChunkRef>> read_chunk_list(Connection& connection, std::string_view version_id);

}  // namespace tidewell::storage
