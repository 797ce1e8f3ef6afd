#include "tidewell/storage/restore.h"

#include <algorithm>
#include <limits>
#include <string>

#include "chunk_list.h"
#include "connection.h"
#include "pin_count.h"
#include "tidewell/content/chunker.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/storage/pins.h"
#include "verified_chunks.h"
#include "version_row.h"

namespace tidewell::storage {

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

// The version's row and chunk list, read in one short hold of the reader
// lock: the whole list before the first object is opened.
struct VersionToRestore {
  StoredVersion row;
  std::vector<ChunkRef> chunks;
};

Result<VersionToRestore> read_version_to_restore(Store& store, const std::string& id_text) {
  auto connection = store.read();
  VersionToRestore version;
  TW_ASSIGN_OR_RETURN(
      version.row,
      read_version_row(*connection,
                       "SELECT file_size, file_hash, is_deleted FROM versions WHERE id = ?1",
                       id_text, [](const sql::Statement& row) -> Result<StoredVersion> {
                         StoredVersion v;
                         TW_ASSIGN_OR_RETURN(v.file_size, row.column_u64(0));
                         TW_ASSIGN_OR_RETURN(v.file_hash, row.column_text(1));
                         TW_ASSIGN_OR_RETURN(const int64_t deleted, row.column_int(2));
                         v.is_deleted = deleted != 0;
                         return v;
                       }));
  if (version.row.is_deleted) {
    return version_fails("cannot restore a deletion marker directly", id_text);
  }
  TW_ASSIGN_OR_RETURN_CTX(version.chunks, read_chunk_list(*connection, id_text),
                          "read chunk list of version " + id_text);
  return version;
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
  // Pinned, the version and its objects stay while they are read without any
  // store lock: captures, previews and the lists go on meanwhile.
  const VersionPin pin = count_pin(store, version_id);
  const std::string id_text = version_id.to_string();
  TW_ASSIGN_OR_RETURN(const VersionToRestore version, read_version_to_restore(store, id_text));
  if (version.row.file_size != 0 && version.chunks.empty()) {
    return version_fails("version payload is missing", id_text);
  }
  // The recorded size, but never more than the chunks can hold: a damaged row
  // must not make a writer reserve room the restore would never fill.
  writer.expect_size(
      std::min<uint64_t>(version.row.file_size, version.chunks.size() * kMaxChunkSize));

  Blake3Hasher file_hasher;
  uint64_t total = 0;
  const auto hand_on = [&](std::span<const uint8_t> bytes) -> Status {
    TW_RETURN_IF_ERROR(writer.write_all(bytes));
    file_hasher.update(bytes);
    const uint64_t size = bytes.size();
    total = total > std::numeric_limits<uint64_t>::max() - size
                ? std::numeric_limits<uint64_t>::max()
                : total + size;
    return {};
  };
  TW_RETURN_IF_ERROR(
      for_each_verified_chunk(store, version.chunks, id_text, version.row.file_size, hand_on));
  if (total != version.row.file_size) {
    return version_fails("restored file length mismatch", id_text,
                         " restores as " + std::to_string(total) + " bytes where " +
                             std::to_string(version.row.file_size) + " are recorded");
  }
  if (file_hasher.finalize_hex() != version.row.file_hash) {
    return version_fails("restored file hash mismatch", id_text);
  }
  return {};
}

Result<std::vector<uint8_t>> preview_version_bytes(Store& store, const Uuid& version_id) {
  std::vector<uint8_t> bytes;
  BufferWriter writer(bytes);
  TW_RETURN_IF_ERROR(restore_version_to_writer(store, version_id, writer));
  return bytes;
}

}  // namespace tidewell::storage
