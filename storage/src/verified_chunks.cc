#include "verified_chunks.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "tidewell/content/chunker.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/thread_name.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

namespace {

std::string object_of_version(const fs::path& object, const std::string& version_id) {
  return "object " + path_display(object) + " of version " + version_id;
}

// Chunks read ahead of the one being handed on, per thread: enough that a
// slow object does not leave the writer waiting, few enough that memory stays
// a few MiB (each chunk at most kMaxChunkSize bytes).
constexpr size_t kChunksAheadPerThread = 4;

// The chunks of one large version read on a few threads. Chunk i is loaded
// into slot i % slots only once the caller is done with chunk i - slots, so
// the buffers are reused and memory stays bounded however large the version.
class ReadAhead {
 public:
  ReadAhead(const Store& store, std::span<const ChunkRef> chunks, const std::string& version_id,
            unsigned threads)
      : store_(store),
        chunks_(chunks),
        version_id_(version_id),
        slots_(std::min(chunks.size(), kChunksAheadPerThread * threads)) {
    // The readers work for the thread that made them and go by its name,
    // which Linux hands down and Windows does not.
    const std::string name = platform::current_thread_name();
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this, name] {
        platform::name_current_thread(name);
        run();
      });
    }
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    loadable_.notify_all();
    threads_.clear();  // joins
  }

  Status hand_on(const std::function<Status(std::span<const uint8_t>)>& each) {
    for (size_t i = 0; i < chunks_.size(); ++i) {
      Slot& slot = slots_[i % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        loaded_.wait(lock, [&] { return slot.ready; });
      }
      // The slot is the caller's until it is handed back below.
      if (slot.error) return fail(std::move(*slot.error));
      TW_RETURN_IF_ERROR(each(slot.bytes));
      {
        std::lock_guard lock(mutex_);
        slot.ready = false;
        ++handed_on_;
      }
      loadable_.notify_all();
    }
    return {};
  }

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    std::optional<Error> error;
    bool ready = false;
  };

  void run() {
    ChunkReader reader;
    std::unique_lock lock(mutex_);
    for (;;) {
      loadable_.wait(lock, [&] {
        return closing_ || failed_ ||
               (next_ < chunks_.size() && next_ < handed_on_ + slots_.size());
      });
      if (closing_ || failed_) return;
      const size_t i = next_++;
      Slot& slot = slots_[i % slots_.size()];
      lock.unlock();
      Status loaded = reader.load(store_, chunks_[i], version_id_, slot.bytes);
      lock.lock();
      if (!loaded) {
        slot.error = std::move(loaded.error());
        // Nothing after a damaged chunk is handed on: no use reading it.
        failed_ = true;
      }
      slot.ready = true;
      loaded_.notify_all();
    }
  }

  const Store& store_;
  const std::span<const ChunkRef> chunks_;
  const std::string& version_id_;
  std::mutex mutex_;
  std::condition_variable loadable_;
  std::condition_variable loaded_;
  std::vector<Slot> slots_;
  size_t next_ = 0;       // the next chunk a reader takes
  size_t handed_on_ = 0;  // chunks the caller is done with
  bool failed_ = false;
  bool closing_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace

Status ChunkReader::load(const Store& store, const ChunkRef& chunk, const std::string& version_id,
                         std::vector<uint8_t>& out) {
  const auto object = object_path(store, chunk.hash);
  TW_ASSIGN_OR_RETURN_CTX(frame, platform::read_file(object),
                          "read object " + path_display(object));
  // Objects are never larger than the chunker's maximum, which also bounds the
  // memory a damaged frame declaring a huge size could claim.
  if (auto decoded = decompressor.decompress(frame, kMaxChunkSize, out); !decoded) {
    return fail(
        std::move(decoded.error()).context("decompress " + object_of_version(object, version_id)));
  }
  if (out.size() != chunk.original_len) {
    return fail(Error::message(object_of_version(object, version_id) + " holds " +
                               std::to_string(out.size()) + " bytes, " +
                               std::to_string(chunk.original_len) + " recorded")
                    .context("chunk length mismatch"));
  }
  char actual[kHashHexLength];
  blake3_hex(out, actual);
  if (std::string_view(actual, kHashHexLength) != chunk.hash) {
    return fail(Error::message(object_of_version(object, version_id) + " holds content of hash " +
                               std::string(actual, kHashHexLength))
                    .context("chunk hash mismatch"));
  }
  return {};
}

Status for_each_verified_chunk(const Store& store, std::span<const ChunkRef> chunks,
                               const std::string& version_id, uint64_t file_size,
                               const std::function<Status(std::span<const uint8_t>)>& each) {
  if (file_size >= kReadAheadFrom && chunks.size() > 1) {
    ReadAhead ahead(store, chunks, version_id, kReadAheadThreads);
    return ahead.hand_on(each);
  }
  ChunkReader reader;
  std::vector<uint8_t> bytes;
  for (const ChunkRef& chunk : chunks) {
    TW_RETURN_IF_ERROR(reader.load(store, chunk, version_id, bytes));
    TW_RETURN_IF_ERROR(each(bytes));
  }
  return {};
}

}  // namespace tidewell::storage
