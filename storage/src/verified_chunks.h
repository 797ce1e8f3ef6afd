// A version's chunks read back out of their objects, each decompressed and
// checked against its recorded length and hash, and handed on in file order.
// Runs without any store lock: the caller keeps the version pinned, so no
// deletion removes its objects meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/content/compression.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// One thread's tools for reading objects back.
struct ChunkReader {
  ZstdDecompressor decompressor;
  std::vector<uint8_t> frame;  // the object file as read

  // Reads, decompresses and checks chunk into out. A damaged object is named
  // with the version it was read for.
  Status load(const Store& store, const ChunkRef& chunk, const std::string& version_id,
              std::vector<uint8_t>& out);
};

// Versions of at least this many bytes are read ahead on a few threads while
// the caller's thread hands the chunks on; below it, threads would cost more
// than they save.
inline constexpr uint64_t kReadAheadFrom = uint64_t{8} << 20;
inline constexpr unsigned kReadAheadThreads = 3;

// Calls each once per chunk in file order, with its verified content, and
// stops at the first failure: the load of a chunk (the chunks before it have
// all been handed on) or each's own. The content is valid during the call.
Status for_each_verified_chunk(const Store& store, std::span<const ChunkRef> chunks,
                               const std::string& version_id, uint64_t file_size,
                               const std::function<Status(std::span<const uint8_t>)>& each);

}  // namespace tidewell::storage
