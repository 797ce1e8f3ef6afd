/*
 * Generates a store's contents from a seed, inserting rows directly and, if asked, writing the
 * chunk object files. build_synthetic_store takes the store's connection and one transaction, then
 * drives a Builder that holds references to both store and database. For each file it adds the
 * file row, one shared chunk, then the versions from oldest to newest, each chunk before the
 * version that refers to it. Chunk bytes, ages and marker choices come from one random engine, so
 * the order of draws decides what a seed produces; the ids are random UUIDs outside that sequence.
 * The remaining functions parse command-line options into the shape.
 */
#include "synthetic_store.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "connection.h"
#include "tidewell/common/uuid.h"
#include "tidewell/content/compression.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/objects.h"

namespace tidewell::bench {

namespace {

namespace fs = std::filesystem;

// Inserts rows but neither begins nor commits a transaction, so the caller must hold one. It keeps
// references, so the store and the locked connection must outlive it.
class Builder {
 public:
  Builder(storage::Store& store, storage::sql::Database& db, const SyntheticShape& shape)
      : store_(store), db_(db), random_(shape.seed), write_objects_(shape.write_objects) {}

  // A chunk of random bytes: its object file and its row.
  Result<storage::ChunkRef> add_chunk(size_t size, const std::string& created_at) {
    // Nothing here looks for an existing chunk before creating one, so size must be large enough
    // that random contents do not repeat.
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random_());
    storage::ChunkRef ref{storage::blake3_hex(bytes), size};
    // Needed even when no objects are written, because the row's compressed_len is taken from this
    // buffer.
    TW_RETURN_IF_ERROR(compressor_.compress(bytes, compressed_));
    if (write_objects_) {
      const fs::path object = storage::object_path(store_, ref.hash);
      TW_RETURN_IF_ERROR(platform::create_directories(object.parent_path()));
      auto fd = platform::create_exclusive(object);
      if (!fd) return fail(std::move(fd.error()).context("create object " + object.string()));
      // The object holds the compressed bytes, though its path comes from the hash of the
      // uncompressed ones.
      TW_RETURN_IF_ERROR(platform::write_all(fd->get(), compressed_));
      TW_RETURN_IF_ERROR(fd->close());
    }

    TW_ASSIGN_OR_RETURN(auto insert,
                        db_.cached("INSERT INTO chunks(hash, original_len, "
                                   "compressed_len, created_at) VALUES (?1, ?2, ?3, ?4)"));
    TW_RETURN_IF_ERROR(insert->bind_text(1, ref.hash));
    TW_RETURN_IF_ERROR(insert->bind_u64(2, size));
    TW_RETURN_IF_ERROR(insert->bind_u64(3, compressed_.size()));
    TW_RETURN_IF_ERROR(insert->bind_text(4, created_at));
    TW_RETURN_IF_ERROR(insert->run());
    return ref;
  }

  Status add_file(const std::string& id, const std::string& path, const std::string& created_at) {
    TW_ASSIGN_OR_RETURN(auto insert, db_.cached("INSERT INTO logical_files(id, current_path, "
                                                "deleted, created_at) VALUES (?1, ?2, 0, ?3)"));
    TW_RETURN_IF_ERROR(insert->bind_text(1, id));
    TW_RETURN_IF_ERROR(insert->bind_text(2, path));
    TW_RETURN_IF_ERROR(insert->bind_text(3, created_at));
    return insert->run();
  }

  // The chunks must already have been added with add_chunk. The file size is their sum: 4096 + 256
  // = 4352 with the default shape. A marker is passed no chunks, so it gets size 0 and no
  // version_chunks rows.
  Status add_version(const std::string& file_id, const std::string& path,
                     const std::string& captured_at, bool marker,
                     const std::vector<storage::ChunkRef>& chunks) {
    const std::string id = Uuid::random_v4().to_string();
    uint64_t size = 0;
    for (const auto& chunk : chunks) size += chunk.original_len;
    {
      TW_ASSIGN_OR_RETURN(auto insert,
                          db_.cached("INSERT INTO versions(id, logical_file_id, path, file_hash, "
                                     "file_size, modified_at, captured_at, is_deleted) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
      TW_RETURN_IF_ERROR(insert->bind_text(1, id));
      TW_RETURN_IF_ERROR(insert->bind_text(2, file_id));
      TW_RETURN_IF_ERROR(insert->bind_text(3, path));
      // Whole-file hashes are never read by thinning or pruning.
      TW_RETURN_IF_ERROR(insert->bind_text(4, std::string(storage::kHashHexLength, '0')));
      TW_RETURN_IF_ERROR(insert->bind_u64(5, size));
      // A marker has no modification time; a payload version uses its capture time.
      TW_RETURN_IF_ERROR(marker ? insert->bind_null(6) : insert->bind_text(6, captured_at));
      TW_RETURN_IF_ERROR(insert->bind_text(7, captured_at));
      TW_RETURN_IF_ERROR(insert->bind_int(8, marker ? 1 : 0));
      TW_RETURN_IF_ERROR(insert->run());
    }
    TW_ASSIGN_OR_RETURN(auto insert,
                        db_.cached("INSERT INTO version_chunks(version_id, ordinal, "
                                   "chunk_hash, original_len) VALUES (?1, ?2, ?3, ?4)"));
    for (size_t ordinal = 0; ordinal < chunks.size(); ++ordinal) {
      // The same statement runs once per chunk, and SQLite rejects new bindings on a statement
      // that has run and not been reset.
      insert->reset();
      TW_RETURN_IF_ERROR(insert->bind_text(1, id));
      TW_RETURN_IF_ERROR(insert->bind_u64(2, ordinal));
      TW_RETURN_IF_ERROR(insert->bind_text(3, chunks[ordinal].hash));
      TW_RETURN_IF_ERROR(insert->bind_u64(4, chunks[ordinal].original_len));
      TW_RETURN_IF_ERROR(insert->run());
    }
    return {};
  }

  // Lends out the engine that also fills the chunks, so an extra draw by the caller changes all
  // content generated after it.
  std::mt19937_64& random() { return random_; }

 private:
  storage::Store& store_;
  storage::sql::Database& db_;
  std::mt19937_64 random_;
  bool write_objects_;
  storage::ZstdCompressor compressor_;
  std::vector<uint8_t> compressed_;
};

}  // namespace

// With the default shape this makes 10,000 * 10 = 100,000 versions, about 5% of the 90,000 later
// ones being markers. The chunk count is files + versions - markers, so 4,500 markers would give
// 105,500 chunks.
Result<SyntheticCounts> build_synthetic_store(storage::Store& store, const SyntheticShape& shape,
                                              UtcTime now) {
  // Held until the function returns, since the builder works through this connection throughout.
  auto connection = store.lock();
  storage::sql::Database& db = connection->db;
  TW_ASSIGN_OR_RETURN(auto tx, storage::sql::Transaction::begin(db, "BEGIN IMMEDIATE"));
  Builder builder(store, db, shape);
  const std::string created_at = format_rfc3339(now);
  SyntheticCounts counts;
  // Both ends are included, and max_age_seconds must not be negative. Zero puts every version at
  // now.
  std::uniform_int_distribution<int64_t> age(0, shape.max_age_seconds);
  std::vector<int64_t> ages;
  for (uint64_t f = 0; f < shape.files; ++f) {
    const std::string file_id = Uuid::random_v4().to_string();
    // Files are spread over 100 folders, and f keeps the names unique: file 250 becomes
    // /synthetic/folder50/file250.txt.
    const std::string path =
        "/synthetic/folder" + std::to_string(f % 100) + "/file" + std::to_string(f) + ".txt";
    TW_RETURN_IF_ERROR(builder.add_file(file_id, path, created_at));
    TW_ASSIGN_OR_RETURN(const storage::ChunkRef shared,
                        builder.add_chunk(shape.shared_chunk_bytes, created_at));
    ++counts.chunks;
    ages.clear();
    for (uint64_t v = 0; v < shape.versions_per_file; ++v) ages.push_back(age(builder.random()));
    // Oldest first, so that a marker always follows a payload.
    std::sort(ages.rbegin(), ages.rend());
    for (size_t v = 0; v < ages.size(); ++v) {
      const std::string captured_at = format_rfc3339(now - std::chrono::seconds(ages[v]));
      // The first version makes no draw here. With 5 percent, remainders 0 to 4 give a marker; 100
      // or more turns all versions after the first into markers.
      const bool marker = v > 0 && builder.random()() % 100 < shape.marker_percent;
      std::vector<storage::ChunkRef> chunks;
      if (!marker) {
        TW_ASSIGN_OR_RETURN(const storage::ChunkRef unique,
                            builder.add_chunk(shape.unique_chunk_bytes, created_at));
        ++counts.chunks;
        chunks = {shared, unique};
      }
      TW_RETURN_IF_ERROR(builder.add_version(file_id, path, captured_at, marker, chunks));
      ++counts.versions;
      if (marker) ++counts.markers;
    }
  }
  TW_RETURN_IF_ERROR(tx.commit());
  return counts;
}

// Signs, spaces, empty text and values beyond 64 bits are refused. On "12x" the result is false,
// but out has already become 12.
bool parse_count(std::string_view text, uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

StoreOption read_store_option(const std::vector<std::string_view>& args, size_t& i,
                              std::filesystem::path& data_root, SyntheticShape& shape) {
  // An option in last place has no value to read, so even a known name yields kOther.
  if (i + 1 >= args.size()) return StoreOption::kOther;
  if (args[i] == "--data-root") {
    data_root = args[++i];
    return StoreOption::kRead;
  }
  uint64_t* count = args[i] == "--files"               ? &shape.files
                    : args[i] == "--versions-per-file" ? &shape.versions_per_file
                                                       : nullptr;
  if (count == nullptr) return StoreOption::kOther;
  // i moves onto the value even when it does not parse, so on kBad args[i] is the rejected text.
  return parse_count(args[++i], *count) ? StoreOption::kRead : StoreOption::kBad;
}

}  // namespace tidewell::bench
