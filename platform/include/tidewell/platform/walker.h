// Recursive walk of a folder tree over openat/fdopendir. No link is ever followed
// and nothing but folders is ever opened (a FIFO or device is reported, never
// opened). The walk runs on the caller's thread and holds no lock; the visitor is
// called once per entry below the root (the root itself is not visited).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform {

enum class WalkAction {
  kContinue,  // go on; a folder is descended into
  kSkip,      // go on, but do not descend into this folder (ignored folders)
  kStop,      // end the walk at once; walk_tree then succeeds
};

struct WalkEntry {
  // The root exactly as the caller gave it, joined with the names below it,
  // kept as text: a path object holds one object per component, which a walk
  // of a deep tree cannot afford to build for every entry.
  std::string text;
  // From the folder listing, or from lstat-style metadata when the file system
  // does not say. A link is kSymlink whatever it points to.
  FileType type = FileType::kOther;
  // 1 for the root's own entries.
  size_t depth = 0;
  // Set when the entry could not be read: its metadata, or for a folder, opening
  // or listing it. The walk goes on; a folder with an error is not descended
  // into. A folder whose listing fails part-way is visited a second time, then
  // with the error.
  std::optional<Error> error;
  // With WalkReads::kFileMetadata, an entry that is neither a folder nor a link
  // carries its own metadata (links not followed), read relative to its open
  // folder; absent when that read failed or was not asked for.
  std::optional<FileMetadata> metadata;

  // The entry's own name: the text after the last separator.
  std::string_view name() const;
  // The text as a path object, built on each call.
  fs::path path() const;
};

using WalkVisitor = std::function<WalkAction(const WalkEntry&)>;

// What the walk reads besides the listings. A caller that compares every file
// with what it knew asks for the metadata here: a look relative to the open
// folder costs far less than one by the full path afterwards.
enum class WalkReads { kNames, kFileMetadata };

// Visits every entry below root, depth first, each folder's entries sorted by
// name (byte order), a folder before its contents. A folder that vanishes
// before it is opened (ENOENT) is left out silently; other entries are reported
// as the listing gave them. Fails only when the root itself cannot be opened or
// listed as a folder (a link as root is refused: ELOOP or ENOTDIR), with the
// system error as root and no context message. The root may be longer than
// PATH_MAX.
//
// Open descriptors stay bounded: one per folder level up to a fixed depth;
// deeper folders are reopened one name at a time from the deepest open level,
// so neither the descriptor limit nor PATH_MAX bounds the depth.
Status walk_tree(const fs::path& root, const WalkVisitor& visit,
                 WalkReads reads = WalkReads::kNames);

}  // namespace tidewell::platform
