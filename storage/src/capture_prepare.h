// The part of a capture that needs no connection lock: the file opened, read,
// chunked and hashed, and the objects of its new chunks compressed and written.
// What it produces is recorded by record_prepared (capture_commit.h).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture_coordination.h"
#include "capture_slots.h"
#include "chunk_objects.h"
#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

struct PreparedChunk {
  ChunkRef ref;
  // The object's size when the chunks row must be written or corrected.
  std::optional<uint64_t> row_stored_len;
};

struct PreparedFile {
  explicit PreparedFile(PendingObjects& pending) : hold(pending) {}

  fs::path path;
  std::string path_text;
  platform::FileMetadata metadata;
  UtcTime captured_at{};
  std::string file_hash;
  uint64_t total = 0;
  std::vector<PreparedChunk> chunks;
  // Keeps orphan collection off the chunks above until the file is recorded.
  PendingHold hold;
};

class ChunkThreadBudget;

// Stores one chunk of a file being captured: registers its hash with hold
// (under hold_mutex when given: threads of one file share its hold), then
// writes its object unless it is stored already.
Result<PreparedChunk> prepare_chunk(Store& store, CaptureSlot& slot, std::span<const uint8_t> chunk,
                                    ObjectFlush flush, PendingHold& hold, std::mutex* hold_mutex);

// Reads the file at path through slot. stop is asked between chunks; when it
// answers true the capture ends with kCaptureStopped and records nothing. flush
// says what of its new objects is left to the commit (kNow is not accepted:
// every capture leaves at least the folders to its commit). A large file's
// chunks are stored on threads taken from budget, when given and one is free.
// open, when given, opens the file (capture.h).
Result<PreparedFile> prepare_capture(Store& store, CaptureSlot& slot, const fs::path& path,
                                     const CaptureStop& stop, ObjectFlush flush,
                                     ChunkThreadBudget* budget = nullptr,
                                     const CaptureOpen& open = {});

// prepare_capture of a file the caller opened itself; path is only what it
// is recorded under, never opened or looked at.
Result<PreparedFile> prepare_opened_capture(Store& store, CaptureSlot& slot, const fs::path& path,
                                            const platform::OpenedFile& opened,
                                            const CaptureStop& stop, ObjectFlush flush,
                                            ChunkThreadBudget* budget = nullptr);

}  // namespace tidewell::storage
