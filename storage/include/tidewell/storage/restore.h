// Reading a stored version back out, verified: each chunk is read from its
// object, decompressed, checked against its recorded length and BLAKE3 hash and
// only then handed to a writer; the whole file's length and hash are checked at
// the end. The version is pinned for the call, so it cannot vanish half-way;
// its row and chunk list are read in one short hold of the reader lock, and
// its objects are read and written with no store lock held, so captures,
// previews and lists go on beside a long restore. The writer may call into the
// store.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/common/uuid.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// A sink for restored bytes. Each call must take the whole buffer or fail with
// its I/O error. The restore never flushes it: flushing and syncing are the
// caller's.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Status write_all(std::span<const uint8_t> bytes) = 0;
  // Called once before the first write with the most bytes the restore can
  // write (the version's size, bounded by its chunk count), so a writer can
  // reserve room. Only a hint: fewer bytes arrive when the restore fails.
  virtual void expect_size(uint64_t /*most_bytes*/) {}
};

// Writes the version's bytes to writer, chunk by chunk in file order. On failure
// the writer may already hold the chunks before the failing one (each verified);
// a caller that needs all or nothing writes to a temporary file and drops it.
Status restore_version_to_writer(Store& store, const Uuid& version_id, ByteWriter& writer);

// The version's bytes in memory, with the same checks. No size limit of its own.
Result<std::vector<uint8_t>> preview_version_bytes(Store& store, const Uuid& version_id);

}  // namespace tidewell::storage
