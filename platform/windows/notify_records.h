// The records ReadDirectoryChangesW writes into its buffer, read into values.
// Kept apart from the notifier so that their layout can be tested on bytes
// made by hand.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tidewell::platform {

struct NotifyRecord {
  DWORD action = 0;   // FILE_ACTION_*
  std::wstring name;  // relative to the watched folder, '\' between names
  friend bool operator==(const NotifyRecord&, const NotifyRecord&) = default;
};

// The records in the first bytes the system filled. A record whose declared
// name or next offset runs past those bytes ends the list: the system never
// writes one, and a half record names nothing that could be trusted.
std::vector<NotifyRecord> parse_notify_records(std::span<const std::byte> bytes);

}  // namespace tidewell::platform
