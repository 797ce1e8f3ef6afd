#include "tidewell/storage/capture.h"

#include "capture_commit.h"
#include "capture_prepare.h"
#include "capture_rows.h"
#include "capture_slots.h"
#include "chunk_threads.h"
#include "connection.h"
#include "connection_lookups.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

namespace {

// Threads lent to the chunks of large files captured on their own without a
// stop (a restore's captures of the file it replaces and of the file it
// wrote), shared by every such capture in the process: a GiB is hashed and
// stored on a few threads while it is read, and two at once share them. A
// capture that may be stopped (the engine's) reads on its own thread, so that
// nothing more is written once it is told to stop.
ChunkThreadBudget& lone_capture_threads() {
  static ChunkThreadBudget budget(kChunkThreadsPerFile);
  return budget;
}

}  // namespace

Result<std::optional<VersionRecord>> capture_version(Store& store, const fs::path& path,
                                                     const CaptureStop& stop,
                                                     const CaptureOpen& open) {
  TW_ASSIGN_OR_RETURN(CaptureSlots::Lease slot, store.capture_slots().acquire());
  // One change on its own: its few objects are each flushed as they are
  // written, which costs less than flushing the whole file system for them.
  TW_ASSIGN_OR_RETURN(PreparedFile file,
                      prepare_capture(store, *slot, path, stop, ObjectFlush::kFolderLater,
                                      stop ? nullptr : &lone_capture_threads(), open));
  TW_ASSIGN_OR_RETURN(auto recorded, record_prepared(store, std::span(&file, 1)));
  return std::move(recorded.front());
}

Result<std::optional<VersionRecord>> capture_opened_file(Store& store, const fs::path& path,
                                                         const platform::OpenedFile& opened,
                                                         const CaptureStop& stop) {
  TW_ASSIGN_OR_RETURN(CaptureSlots::Lease slot, store.capture_slots().acquire());
  TW_ASSIGN_OR_RETURN(
      PreparedFile file,
      prepare_opened_capture(store, *slot, path, opened, stop, ObjectFlush::kFolderLater,
                             stop ? nullptr : &lone_capture_threads()));
  TW_ASSIGN_OR_RETURN(auto recorded, record_prepared(store, std::span(&file, 1)));
  return std::move(recorded.front());
}

Result<std::optional<VersionRecord>> latest_version_for_path(Connection& connection,
                                                             std::string_view path) {
  TW_ASSIGN_OR_RETURN(const auto file_id, find_logical_file_by_path(connection, path));
  if (!file_id) return std::optional<VersionRecord>();
  return newest_file_version(connection, *file_id);
}

Result<std::string> insert_logical_file(Connection& connection, std::string_view path,
                                        UtcTime created_at) {
  TW_ASSIGN_OR_RETURN(const auto existing, find_logical_file_by_path(connection, path));
  if (existing) {
    TW_RETURN_IF_ERROR(Uuid::parse(*existing));
    return *existing;
  }
  const std::string id = Uuid::random_v4().to_string();
  TW_ASSIGN_OR_RETURN(auto insert,
                      connection.db.cached("INSERT INTO logical_files(id, current_path, deleted, "
                                           "created_at) VALUES (?1, ?2, 0, ?3)"));
  TW_RETURN_IF_ERROR(insert->bind_text(1, id));
  TW_RETURN_IF_ERROR(insert->bind_text(2, path));
  TW_RETURN_IF_ERROR(insert->bind_text(3, format_rfc3339(created_at)));
  TW_RETURN_IF_ERROR(insert->run());
  return id;
}

}  // namespace tidewell::storage
