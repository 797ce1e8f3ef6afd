// What the store recorded about each file as it lay on disk when its newest
// version was captured: size, last-write time, inode and status change time.
// A rescan that finds all four unchanged skips reading the file. Read through the
// store's reader connection, so neither call waits for a capture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

struct FileIdentity {
  uint64_t size = 0;
  UtcTime modified;
  uint64_t inode = 0;
  int64_t status_changed_ns = 0;
  UtcTime captured_at;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A tracked file that is not deleted, with its newest version's identity when
// that version is a payload that recorded one (deletion markers and versions of
// older builds have none).
struct LiveFile {
  std::string path_text;
  std::optional<FileIdentity> identity;
};

// Every live file in the order of list_live_paths (path text, then id), in one
// query: what a rescan compares the disk with, and what it may find gone.
// abandon, when given, is asked every few hundred rows, from the calling
// thread; once it answers true the listing fails with "live file listing
// abandoned".
Result<std::vector<LiveFile>> live_files_with_identities(Store& store,
                                                         const std::function<bool()>& abandon = {});

// The same for the one file tracked at the path text (exact match), if any.
Result<std::optional<FileIdentity>> newest_file_identity(Store& store, std::string_view path_text);

// True when the file on disk still is what the identity describes. Its status
// change time moves on every write, rename and permission change, and cannot be
// set back by the file's owner: only a clock set back hides a change from it.
// File times advance in coarse ticks, so a write in the tick of the capture's
// own look would keep every figure; an identity whose status change lies less
// than kTrustedIdentityAge before its capture therefore never matches.
inline constexpr std::chrono::nanoseconds kTrustedIdentityAge = std::chrono::seconds(1);
bool identity_matches(const FileIdentity& identity, const platform::FileMetadata& metadata);

}  // namespace tidewell::storage
