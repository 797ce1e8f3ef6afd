#include "tidewell/storage/objects.h"

#include "capture_coordination.h"
#include "capture_scratch.h"
#include "chunk_objects.h"
#include "connection.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

namespace {

bool starts_character(unsigned char byte) { return (byte & 0xC0) != 0x80; }

// Creates `temporary` exclusively, writes payload, flushes (or, with flush
// unset, starts writing it out) and closes it. On any failure the temporary
// file is removed and the I/O error returned under the temporary file's name:
// a bare "Permission denied" or "No space left on device" would not tell that
// the store's own folder is at fault.
Status write_temporary(const fs::path& temporary, std::span<const uint8_t> payload,
                       bool flush = true) {
  auto fd = platform::create_exclusive(temporary);
  if (!fd) return fail(std::move(fd.error()).context("create " + path_display(temporary)));
  auto written = platform::write_all(fd->get(), payload);
  if (written && flush) written = platform::sync_fd(fd->get());
  // Started now, the write-out overlaps the next chunks' work, and the flush
  // before the commit finds little left to wait for.
  if (written && !flush) platform::start_writeback(fd->get());
  if (written) written = fd->close();
  if (!written) {
    (void)platform::remove_file(temporary);
    return fail(std::move(written.error()).context("write " + path_display(temporary)));
  }
  return {};
}

// A new object: temporary file, then a move that never replaces. Installing can
// lose a race to another writer, whose object is then kept unverified. Returns the
// size of the object file in place. What flush leaves undone is listed in
// unsynced for the commit that will first reference the object.
Result<uint64_t> install_new_object(const fs::path& object, std::span<const uint8_t> payload,
                                    ObjectFlush flush, UnsyncedObjects& unsynced) {
  const fs::path parent = object.parent_path();
  if (parent.empty()) return fail_message("object path has no parent: " + path_display(object));
  const std::string name = path_bytes(object.filename());
  const std::string file_name = is_valid_utf8(name) ? name : std::string("object");
  const fs::path temporary =
      parent / ("." + file_name + "." + Uuid::random_v4().to_string() + ".tmp");
  // Moved into place unflushed, the object may after a power cut be found
  // short or empty under its name. No row names it until the commit has
  // flushed it, and a later store of the chunk that finds such a file without
  // a row verifies it and replaces it.
  TW_RETURN_IF_ERROR(write_temporary(temporary, payload, flush != ObjectFlush::kLater));
  const std::string installing =
      "install object " + path_display(temporary) + " as " + path_display(object);
  // Listed before the move: whoever sees the object in place may reference it.
  if (flush != ObjectFlush::kNow) unsynced.add_folder(parent);
  if (auto moved = platform::move_file_no_replace(temporary, object); !moved) {
    Error error = std::move(moved.error()).context(installing);
    (void)platform::remove_file(temporary);
    // Another writer got there first: keep its object. The row must describe the
    // file that is actually there, and that writer may not have flushed it yet.
    if (auto meta = platform::stat_path(object)) {
      if (flush != ObjectFlush::kNow) unsynced.add_file(object);
      return meta->size;
    }
    return fail(std::move(error));
  }
  if (flush == ObjectFlush::kLater) unsynced.add_file(object);
  // The object is ours now, but until its folder is flushed its name may not
  // survive a crash; no row may point at it before that. A failure leaves the
  // complete object without a row, which the next store of the chunk verifies
  // and keeps.
  if (flush != ObjectFlush::kNow) return payload.size();
  if (auto synced = platform::sync_directory(parent); !synced) {
    return fail(std::move(synced.error()).context(installing));
  }
  return payload.size();
}

// Replaces a damaged object whole, through a temporary file beside it.
Status replace_object(const fs::path& object, std::span<const uint8_t> payload) {
  const fs::path parent = object.parent_path();
  if (parent.empty()) return fail_message("destination has no parent: " + path_display(object));
  const fs::path temporary =
      parent / (".tidewell-restore-" + Uuid::random_v4().to_string() + ".tmp");
  TW_RETURN_IF_ERROR(write_temporary(temporary, payload));
  if (auto replaced = replace_file_atomically(temporary, object); !replaced) {
    (void)platform::remove_file(temporary);
    return replaced;
  }
  return {};
}

// Whether the object's content decompresses to exactly the chunk.
bool object_matches(CaptureScratch& scratch, std::span<const uint8_t> object_bytes,
                    std::span<const uint8_t> chunk, std::string_view hash) {
  if (!scratch.decompressor.decompress(object_bytes, chunk.size(), scratch.decompressed)) {
    return false;
  }
  if (scratch.decompressed.size() != chunk.size()) return false;
  char actual[kHashHexLength];
  blake3_hex(scratch.decompressed, actual);
  return std::string_view(actual, kHashHexLength) == hash;
}

// The object's path as text, built into out (a buffer reused across chunks).
void object_path_text(const Store& store, std::string_view hash, std::string& out) {
  const bool usable_prefix =
      hash.size() >= 2 &&
      (hash.size() == 2 || starts_character(static_cast<unsigned char>(hash[2])));
  out = path_bytes(store.objects_dir());
  if (!out.empty() && out.back() != kPathSeparator) out += kPathSeparator;
  out.append(usable_prefix ? hash.substr(0, 2) : std::string_view("__"));
  out += kPathSeparator;
  out.append(hash);
  out += ".zst";
}

}  // namespace

fs::path object_path(const Store& store, std::string_view hash) {
  std::string text;
  object_path_text(store, hash, text);
  return path_from_bytes(text);
}

Result<std::optional<uint64_t>> stored_object_len(sql::Database& db, std::string_view hash,
                                                  uint64_t chunk_len) {
  TW_ASSIGN_OR_RETURN(auto select,
                      db.cached("SELECT original_len, compressed_len FROM chunks WHERE hash = ?1"));
  TW_RETURN_IF_ERROR(select->bind_text(1, hash));
  TW_ASSIGN_OR_RETURN(const bool found, select->step());
  if (!found) return std::optional<uint64_t>();
  TW_ASSIGN_OR_RETURN(const uint64_t original_len, select->column_u64(0));
  TW_ASSIGN_OR_RETURN(const uint64_t compressed_len, select->column_u64(1));
  if (original_len != chunk_len) return std::optional<uint64_t>();
  return std::optional<uint64_t>(compressed_len);
}

Result<StoredObject> store_object(const Store& store, CaptureScratch& scratch,
                                  std::span<const uint8_t> chunk, std::string_view hash,
                                  std::optional<uint64_t> row_compressed_len, ObjectFlush flush) {
  object_path_text(store, hash, scratch.object_path);

  // Fast reuse: a row of the same length whose object has the recorded size.
  if (row_compressed_len) {
    auto meta = platform::stat_path_text(scratch.object_path.c_str());
    if (meta && meta->size == *row_compressed_len) return StoredObject{*row_compressed_len, true};
    if (!meta && !meta.error().is_io(ENOENT)) {
      return fail(
          std::move(meta.error())
              .context("stat object " + path_display(path_from_bytes(scratch.object_path))));
    }
  }

  const fs::path object(scratch.object_path);

  TW_RETURN_IF_ERROR_CTX(scratch.compressor.compress(chunk, scratch.compressed),
                         "compress object " + path_display(object));
  TW_RETURN_IF_ERROR_CTX(platform::create_directories(object.parent_path()),
                         "create object folder " + path_display(object.parent_path()));

  UnsyncedObjects& unsynced = store.capture_coordination().unsynced;
  // A row names this object already (it was lost or damaged): captures that
  // reuse it may commit before ours, so it must be durable on its own.
  if (row_compressed_len && flush == ObjectFlush::kLater) flush = ObjectFlush::kFolderLater;
  uint64_t stored_len = scratch.compressed.size();
  if (!platform::stat_path(object)) {
    TW_ASSIGN_OR_RETURN(stored_len,
                        install_new_object(object, scratch.compressed, flush, unsynced));
  } else {
    TW_ASSIGN_OR_RETURN_CTX(scratch.existing, platform::read_file(object),
                            "read object " + path_display(object));
    if (object_matches(scratch, scratch.existing, chunk, hash)) {
      // A sound object written by another zstd build may differ in size from our
      // payload; record its real size so the next store takes the fast path.
      stored_len = scratch.existing.size();
      // Found without a row: whoever wrote it may not have flushed it yet.
      if (!row_compressed_len && flush != ObjectFlush::kNow) unsynced.add_file(object);
    } else {
      TW_RETURN_IF_ERROR(replace_object(object, scratch.compressed));
    }
  }
  return StoredObject{stored_len, false};
}

Status upsert_chunk_row(sql::Database& db, std::string_view hash, uint64_t original_len,
                        uint64_t stored_len, UtcTime created_at) {
  TW_ASSIGN_OR_RETURN(
      auto upsert, db.cached("INSERT INTO chunks(hash, original_len, compressed_len, created_at) "
                             "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(hash) DO UPDATE SET "
                             "original_len = excluded.original_len, "
                             "compressed_len = excluded.compressed_len"));
  TW_RETURN_IF_ERROR(upsert->bind_text(1, hash));
  TW_RETURN_IF_ERROR(upsert->bind_u64(2, original_len));
  TW_RETURN_IF_ERROR(upsert->bind_u64(3, stored_len));
  TW_RETURN_IF_ERROR(upsert->bind_text(4, format_rfc3339(created_at)));
  return upsert->run();
}

Result<ChunkRef> put_chunk_object(const Store& store, Connection& connection,
                                  std::span<const uint8_t> chunk, UtcTime created_at) {
  CaptureScratch& scratch = *connection.scratch;
  char hash_text[kHashHexLength];
  blake3_hex(chunk, hash_text);
  const std::string hash(hash_text, kHashHexLength);
  TW_ASSIGN_OR_RETURN(const std::optional<uint64_t> row_len,
                      stored_object_len(connection.db, hash, chunk.size()));
  TW_ASSIGN_OR_RETURN(const StoredObject stored,
                      store_object(store, scratch, chunk, hash, row_len, ObjectFlush::kNow));
  if (!stored.row_current) {
    TW_RETURN_IF_ERROR(
        upsert_chunk_row(connection.db, hash, chunk.size(), stored.stored_len, created_at));
  }
  return ChunkRef{hash, chunk.size()};
}

Status replace_file_atomically(const fs::path& source, const fs::path& destination) {
  if (auto moved = platform::replace_file_atomically(source, destination); !moved) {
    return fail(std::move(moved.error())
                    .context("atomically replace " + path_display(destination) + " with " +
                             path_display(source)));
  }
  return {};
}

}  // namespace tidewell::storage
