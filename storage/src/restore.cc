#include "tidewell/storage/restore.h"

#include <algorithm>
#include <limits>
#include <string>

#include "capture_scratch.h"
#include "chunk_list.h"
#include "connection.h"
#include "tidewell/content/chunker.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/paths.h"
#include "version_row.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

namespace {

struct StoredVersion {
  uint64_t file_size = 0;
  std::string file_hash;
  bool is_deleted = false;
};

// A failed check of a whole version: its own message over the version it found
// wrong, so that a log line says which one.
tl::unexpected<Error> version_fails(std::string check, const std::string& version_id,
                                    std::string detail = {}) {
  return fail(Error::message("version " + version_id + detail).context(std::move(check)));
}

std::string object_of_version(const fs::path& object, const std::string& version_id) {
  return "object " + path_display(object) + " of version " + version_id;
}

// Reads, decompresses and checks one chunk into scratch.decompressed. Objects
// are never larger than the chunker's maximum, which also bounds the memory a
// damaged frame declaring a huge size could claim. A damaged object is named
// with the version it was read for.
Status load_chunk(const Store& store, CaptureScratch& scratch, const ChunkRef& chunk,
                  const std::string& version_id) {
  const auto object = object_path(store, chunk.hash);
  TW_ASSIGN_OR_RETURN_CTX(scratch.existing, platform::read_file(object),
                          "read object " + path_display(object));
  if (auto decoded =
          scratch.decompressor.decompress(scratch.existing, kMaxChunkSize, scratch.decompressed);
      !decoded) {
    return fail(
        std::move(decoded.error()).context("decompress " + object_of_version(object, version_id)));
  }
  if (scratch.decompressed.size() != chunk.original_len) {
    return fail(Error::message(object_of_version(object, version_id) + " holds " +
                               std::to_string(scratch.decompressed.size()) + " bytes, " +
                               std::to_string(chunk.original_len) + " recorded")
                    .context("chunk length mismatch"));
  }
  char actual[kHashHexLength];
  blake3_hex(scratch.decompressed, actual);
  if (std::string_view(actual, kHashHexLength) != chunk.hash) {
    return fail(Error::message(object_of_version(object, version_id) + " holds content of hash " +
                               std::string(actual, kHashHexLength))
                    .context("chunk hash mismatch"));
  }
  return {};
}

Status restore_locked(Store& store, Connection& connection, const Uuid& version_id,
                      ByteWriter& writer) {
  const std::string id_text = version_id.to_string();
  TW_ASSIGN_OR_RETURN(
      const StoredVersion version,
      read_version_row(connection,
                       "SELECT file_size, file_hash, is_deleted FROM versions WHERE id = ?1",
                       id_text, [](const sql::Statement& row) -> Result<StoredVersion> {
                         StoredVersion v;
                         TW_ASSIGN_OR_RETURN(v.file_size, row.column_u64(0));
                         TW_ASSIGN_OR_RETURN(v.file_hash, row.column_text(1));
                         TW_ASSIGN_OR_RETURN(const int64_t deleted, row.column_int(2));
                         v.is_deleted = deleted != 0;
                         return v;
                       }));
  if (version.is_deleted) {
    return version_fails("cannot restore a deletion marker directly", id_text);
  }

  // The whole list is read before the first object is opened.
  TW_ASSIGN_OR_RETURN_CTX(const std::vector<ChunkRef> chunks, read_chunk_list(connection, id_text),
                          "read chunk list of version " + id_text);
  if (version.file_size != 0 && chunks.empty()) {
    return version_fails("version payload is missing", id_text);
  }
  // The recorded size, but never more than the chunks can hold: a damaged row
  // must not make a writer reserve room the restore would never fill.
  writer.expect_size(std::min<uint64_t>(version.file_size, chunks.size() * kMaxChunkSize));

  CaptureScratch& scratch = *connection.scratch;
  scratch.file_hasher.reset();
  uint64_t total = 0;
  for (const ChunkRef& chunk : chunks) {
    TW_RETURN_IF_ERROR(load_chunk(store, scratch, chunk, id_text));
    TW_RETURN_IF_ERROR(writer.write_all(scratch.decompressed));
    scratch.file_hasher.update(scratch.decompressed);
    const uint64_t size = scratch.decompressed.size();
    total = total > std::numeric_limits<uint64_t>::max() - size
                ? std::numeric_limits<uint64_t>::max()
                : total + size;
  }
  if (total != version.file_size) {
    return version_fails("restored file length mismatch", id_text,
                         " restores as " + std::to_string(total) + " bytes where " +
                             std::to_string(version.file_size) + " are recorded");
  }
  if (scratch.file_hasher.finalize_hex() != version.file_hash) {
    return version_fails("restored file hash mismatch", id_text);
  }
  return {};
}

class BufferWriter final : public ByteWriter {
 public:
  explicit BufferWriter(std::vector<uint8_t>& out) : out_(out) {}
  Status write_all(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // One allocation for the whole version instead of a copy at every doubling.
  void expect_size(uint64_t most_bytes) override { out_.reserve(static_cast<size_t>(most_bytes)); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

Status restore_version_to_writer(Store& store, const Uuid& version_id, ByteWriter& writer) {
  auto connection = store.lock();
  return restore_locked(store, *connection, version_id, writer);
}

Result<std::vector<uint8_t>> preview_version_bytes(Store& store, const Uuid& version_id) {
  std::vector<uint8_t> bytes;
  BufferWriter writer(bytes);
  TW_RETURN_IF_ERROR(restore_version_to_writer(store, version_id, writer));
  return bytes;
}

}  // namespace tidewell::storage
