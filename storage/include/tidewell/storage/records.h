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
  // What the file looked like on disk when it was captured. Versions written
  // before these were recorded (and deletion markers) have none: a restore then
  // keeps the destination's bits as it always did, and a rescan reads the file.
  std::optional<uint32_t> permission_bits;
  std::optional<uint64_t> inode;
  std::optional<int64_t> status_changed_ns;
};

}  // namespace tidewell::storage
