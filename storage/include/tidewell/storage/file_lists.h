// Reads of the metadata database through a short-lived connection of the
// caller's own (busy timeout 5000 ms, closed at the end of the call), so that
// the file lists and the preview lookup neither wait for the store's connection
// lock nor block a capture. Failures are SQLite's, the UUID parser's or the
// time parser's own errors, with no context message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/common/uuid.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

inline constexpr std::chrono::milliseconds kShortLivedBusyTimeout{5000};

// One logical file with the summary of its version rows (deletion markers
// included). The aggregates are absent when the file has no version rows.
struct TrackedFileFacts {
  std::string logical_file_id;
  std::filesystem::path current_path;  // the file's own bytes
  bool deleted = false;
  uint64_t version_count = 0;
  std::optional<std::string> latest_captured_at;  // greatest captured_at text
  std::optional<uint64_t> latest_size;            // largest file_size, not the newest's
};

// Every logical file of the store at data_root (only deleted ones when
// deleted_only), newest capture first; files without versions come last.
// A column of an unexpected type fails the whole call.
Result<std::vector<TrackedFileFacts>> query_tracked_files(const std::filesystem::path& data_root,
                                                          bool deleted_only);

// What one versions row says about its file, read by the version's id.
struct VersionSummary {
  std::filesystem::path path;  // the file's own bytes, valid UTF-8 or not
  uint64_t file_size = 0;
  bool is_deleted = false;
  // As captured; absent for versions stored before the bits were recorded.
  std::optional<uint32_t> permission_bits;
};

// Through the store's reader connection: it waits for no capture. An unknown
// id fails with "query returned no rows".
Result<VersionSummary> read_version_summary(Store& store, const Uuid& version_id);

}  // namespace tidewell::storage
