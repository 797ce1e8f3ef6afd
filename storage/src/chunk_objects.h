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

struct CaptureScratch;

// When a new object's file and folder are flushed. Whatever is left is listed in
// the store's unsynced objects, which every commit of version rows flushes first.
enum class ObjectFlush {
  kNow,          // both before store_object returns
  kFolderLater,  // the file before its move into place, the folder by the commit
  kLater,        // both by the commit, together with the other objects of a run
};

// The compressed size its chunks row records for hash, when the row exists and
// records chunk_len as the original length.
Result<std::optional<uint64_t>> stored_object_len(sql::Database& db, std::string_view hash,
                                                  uint64_t chunk_len);

struct StoredObject {
  uint64_t stored_len = 0;   // bytes of the object file in place
  bool row_current = false;  // the chunks row already records it
};

// Makes sure the object of chunk (whose hash is hash) is in place and whole,
// writing it when missing or damaged; row_compressed_len is what
// stored_object_len answered. A new object is flushed as flush says; an object
// that replaces a lost one its row still names is always flushed before its
// move, since that row may be relied on before any commit. Needs no connection.
Result<StoredObject> store_object(const Store& store, CaptureScratch& scratch,
                                  std::span<const uint8_t> chunk, std::string_view hash,
                                  std::optional<uint64_t> row_compressed_len, ObjectFlush flush);

// Inserts or corrects the chunks row; inside the caller's transaction.
Status upsert_chunk_row(sql::Database& db, std::string_view hash, uint64_t original_len,
                        uint64_t stored_len, UtcTime created_at);

// Stores one chunk (at most the maximum chunk size) unless it is stored already,
// and upserts its chunks row. Runs inside the caller's hold of the connection
// lock and open transaction; never begins or commits one. Objects it installs
// stay on disk even if the caller rolls back.
Result<ChunkRef> put_chunk_object(const Store& store, Connection& connection,
                                  std::span<const uint8_t> chunk, UtcTime created_at);

}  // namespace tidewell::storage
