// What the file-system change notifier reports: one raw event, before the Time
// Engine turns it into per-path changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tidewell::platform {

enum class WatchEventKind {
  kCreated,
  kRemoved,
  kModified,    // content, metadata or unclassified modification
  kRenameFrom,  // rename, old name only
  kRenameTo,    // rename, new name only
  kRenameBoth,  // rename with both names: paths[0] old, paths[1] new
  kRenameAny,   // rename whose direction is not reported
  kAccess,
  kOther,  // any other or unclassified event
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::kOther;
  std::vector<std::filesystem::path> paths;
  // Links the two halves of one rename (the inotify cookie on Linux).
  std::optional<uint64_t> tracker;
  // Events were lost (queue overflow, a folder that could not be watched):
  // the receiver must rescan to catch up.
  bool need_rescan = false;
  // The paths are watched roots, exactly as given to watch(), that went away
  // with their volume (unmounted, unplugged), the root itself or a volume
  // mounted below it: what lay there is out of reach, not deleted. Kind kOther.
  bool roots_unavailable = false;
};

}  // namespace tidewell::platform
