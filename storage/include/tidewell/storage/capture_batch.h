// A run of captures (a scan of folders, a rescan, the store tool): files are
// read, chunked, hashed and their objects written on a few helper threads
// while earlier files are recorded, and files are recorded in groups: one
// flush of the group's new objects and their folders together, and one
// transaction for up to max_files files, max_bytes of content or max_wait of
// work, whichever comes first. What is recorded is exactly what capture_version would record, file
// by file in the order added; a crash loses at most the group not yet committed, and never leaves a
// row without its object.
//
// One thread adds and finishes; the helpers are the batch's own. Memory is
// bounded: each helper holds one chunk and its compressed form, and each file
// waiting to be recorded holds only its chunk list.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

struct CaptureBatchLimits {
  size_t max_files = 512;
  uint64_t max_bytes = uint64_t{128} << 20;
  std::chrono::milliseconds max_wait{1000};
  // Threads that read and write objects; 0 picks a few by the processor count.
  unsigned helpers = 0;
};

struct CapturedFile {
  std::filesystem::path path;  // as added
  // As capture_version answers; kCaptureStopped when the stop came first.
  Result<std::optional<VersionRecord>> outcome;
};

class CaptureBatch {
 public:
  // stop is asked by the helpers between chunks and before each file; open,
  // when given, opens each file (capture.h).
  explicit CaptureBatch(std::shared_ptr<Store> store, CaptureBatchLimits limits = {},
                        CaptureStop stop = {}, CaptureOpen open = {});
  CaptureBatch(const CaptureBatch&) = delete;
  CaptureBatch& operator=(const CaptureBatch&) = delete;
  // Stops the helpers at their next chunk; files not yet recorded are not.
  ~CaptureBatch();

  // Queues the file. Returns the outcomes of the files recorded meanwhile, in
  // the order they were added; waits while too many files are in flight.
  std::vector<CapturedFile> add(std::filesystem::path path);
  // Waits for every queued file and records it; the outcomes not yet returned.
  std::vector<CapturedFile> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell::storage
