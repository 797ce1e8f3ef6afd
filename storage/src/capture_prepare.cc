#include "capture_prepare.h"

#include <limits>

#include "chunk_objects.h"
#include "chunk_threads.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {

namespace {

Error not_regular() {
  return Error::condition(Condition::kNotRegularFile, "snapshot source is not a regular file");
}

// Opens the file and fills in what is known before its first byte is read.
Result<platform::UniqueFd> open_source(const fs::path& path, PreparedFile& file,
                                       const CaptureOpen& open) {
  TW_ASSIGN_OR_RETURN(ExistingPath existing, resolve_existing_path_with_metadata(path));
  file.path = std::move(existing.path);
  // A FIFO, socket or device is refused before it is opened: opening a FIFO for
  // reading would wait for a writer, and reading a device has no end.
  if (existing.metadata.type != platform::FileType::kRegular) return fail(not_regular());
  TW_ASSIGN_OR_RETURN_CTX(platform::OpenedFile opened,
                          open ? open(file.path) : platform::open_for_read_with_metadata(file.path),
                          "open " + path_display(file.path));
  file.metadata = opened.metadata;
  // The name may have been swapped for something else since the first look.
  if (file.metadata.type != platform::FileType::kRegular) return fail(not_regular());
  file.path_text = path_to_store_text(file.path);
  return std::move(opened.fd);
}

// The hand-over of a file's chunks: to the capturing thread itself, or to
// threads that store them while it reads on.
class ChunkSink {
 public:
  ChunkSink(Store& store, CaptureSlot& slot, PreparedFile& file, ObjectFlush flush,
            ChunkThreadBudget* budget)
      : store_(store), slot_(slot), file_(file), flush_(flush) {
    if (budget == nullptr || file.metadata.size < kChunkThreadsFrom) return;
    threads_ = budget->take(kChunkThreadsPerFile);
    if (threads_ == 0) return;
    budget_ = budget;
    workers_.emplace(store, file, flush, threads_);
  }
  ChunkSink(const ChunkSink&) = delete;
  ChunkSink& operator=(const ChunkSink&) = delete;
  ~ChunkSink() {
    workers_.reset();
    if (budget_) budget_->give_back(threads_);
  }

  Status add(std::span<const uint8_t> chunk) {
    if (workers_) return workers_->add(chunk);
    TW_ASSIGN_OR_RETURN(PreparedChunk prepared,
                        prepare_chunk(store_, slot_, chunk, flush_, file_.hold, nullptr));
    file_.chunks.push_back(std::move(prepared));
    return {};
  }

  Status finish() {
    if (!workers_) return {};
    TW_ASSIGN_OR_RETURN(file_.chunks, workers_->finish());
    return {};
  }

 private:
  Store& store_;
  CaptureSlot& slot_;
  PreparedFile& file_;
  const ObjectFlush flush_;
  ChunkThreadBudget* budget_ = nullptr;
  unsigned threads_ = 0;
  std::optional<ChunkWorkers> workers_;
};

}  // namespace

Result<PreparedChunk> prepare_chunk(Store& store, CaptureSlot& slot, std::span<const uint8_t> chunk,
                                    ObjectFlush flush, PendingHold& hold, std::mutex* hold_mutex) {
  char hash_text[kHashHexLength];
  blake3_hex(chunk, hash_text);
  PreparedChunk prepared{ChunkRef{std::string(hash_text, kHashHexLength), chunk.size()}, {}};
  // Pending before the first look at its row or object: from here on orphan
  // collection leaves both in place.
  if (hold_mutex) {
    std::lock_guard lock(*hold_mutex);
    hold.add(prepared.ref.hash);
  } else {
    hold.add(prepared.ref.hash);
  }
  TW_ASSIGN_OR_RETURN(const std::optional<uint64_t> row_len,
                      stored_object_len(slot.reader, prepared.ref.hash, chunk.size()));
  TW_ASSIGN_OR_RETURN(const StoredObject stored,
                      store_object(store, slot.scratch, chunk, prepared.ref.hash, row_len, flush));
  if (!stored.row_current) prepared.row_stored_len = stored.stored_len;
  return prepared;
}

namespace {

// Reads, chunks and hashes the open file into file, whose path and opening
// metadata are set.
Status read_source(Store& store, CaptureSlot& slot, PreparedFile& file, int fd,
                   const CaptureStop& stop, ObjectFlush flush, ChunkThreadBudget* budget) {
  file.captured_at = utc_now();

  CaptureScratch& scratch = slot.scratch;
  scratch.file_hasher.reset();
  scratch.chunker.reset(fd, &scratch.file_hasher, file.metadata.size);
  ChunkSink sink(store, slot, file, flush, budget);
  for (;;) {
    auto chunk = scratch.chunker.next();
    if (!chunk) {
      return fail(std::move(chunk.error()).context("stream chunk " + path_display(file.path)));
    }
    if (chunk->empty()) break;
    if (chunk->size() > kMaxChunkSize) {
      return fail_message("stream chunk exceeds configured max size");
    }
    if (file.total > std::numeric_limits<uint64_t>::max() - chunk->size()) {
      return fail_message("snapshot file size overflow");
    }
    file.total += chunk->size();
    TW_RETURN_IF_ERROR(sink.add(*chunk));
    if (stop && stop()) {
      return fail_condition(Condition::kCaptureStopped,
                            "capture stopped before it was recorded: " + path_display(file.path));
    }
  }
  TW_RETURN_IF_ERROR(sink.finish());
  // The chunker feeds the whole-file hash as it reads; a file that is a single
  // chunk has that chunk's hash as its own, so most small files are hashed once.
  file.file_hash = scratch.chunker.stream_is_one_chunk() ? file.chunks.front().ref.hash
                                                         : scratch.file_hasher.finalize_hex();
  return {};
}

Status require_unchanged(const PreparedFile& file, const platform::FileMetadata& after) {
  if (!file_state_unchanged(file.metadata, after) || after.size != file.total) {
    return fail_condition(
        Condition::kSourceChanged,
        "source changed while snapshot was being captured: " + path_display(file.path));
  }
  return {};
}

}  // namespace

Result<PreparedFile> prepare_capture(Store& store, CaptureSlot& slot, const fs::path& path,
                                     const CaptureStop& stop, ObjectFlush flush,
                                     ChunkThreadBudget* budget, const CaptureOpen& open) {
  PreparedFile file(store.capture_coordination().pending);
  TW_ASSIGN_OR_RETURN(platform::UniqueFd fd, open_source(path, file, open));
  TW_RETURN_IF_ERROR(read_source(store, slot, file, fd.get(), stop, flush, budget));
  fd = platform::UniqueFd();
  TW_ASSIGN_OR_RETURN_CTX(const platform::FileMetadata after, platform::stat_path(file.path),
                          "read metadata " + path_display(file.path));
  TW_RETURN_IF_ERROR(require_unchanged(file, after));
  return file;
}

Result<PreparedFile> prepare_opened_capture(Store& store, CaptureSlot& slot, const fs::path& path,
                                            const platform::OpenedFile& opened,
                                            const CaptureStop& stop, ObjectFlush flush,
                                            ChunkThreadBudget* budget) {
  PreparedFile file(store.capture_coordination().pending);
  TW_ASSIGN_OR_RETURN(file.path, normalize_path(path));
  if (opened.metadata.type != platform::FileType::kRegular) return fail(not_regular());
  file.metadata = opened.metadata;
  file.path_text = path_to_store_text(file.path);
  TW_RETURN_IF_ERROR(read_source(store, slot, file, opened.fd.get(), stop, flush, budget));
  // The open file itself, never whatever its name means by now.
  TW_ASSIGN_OR_RETURN_CTX(const platform::FileMetadata after, platform::stat_fd(opened.fd.get()),
                          "read metadata " + path_display(file.path));
  TW_RETURN_IF_ERROR(require_unchanged(file, after));
  return file;
}

}  // namespace tidewell::storage
