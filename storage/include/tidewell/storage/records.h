// The records the version store hands out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tidewell/common/time.h"
#include "tidewell/common/uuid.h"

namespace tidewell::storage {

// One entry of a version's ordered chunk list.
struct ChunkRef {
  std::string hash;  // BLAKE3 of the uncompressed chunk, 64 lower-case hex characters
  uint64_t original_len = 0;

  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// One stored version, or a deletion marker (is_deleted, no chunks, no modified_at).
struct VersionRecord {
  Uuid id;
  Uuid logical_file_id;
  std::filesystem::path path;  // the path the version was captured under
  std::string file_hash;       // BLAKE3 of the whole file, hex
  uint64_t file_size = 0;
  std::optional<UtcTime> modified_at;
  UtcTime captured_at;
  bool is_deleted = false;
  std::vector<ChunkRef> chunks;  // in file order
};

}  // namespace tidewell::storage
