#include "notify_records.h"

#include <cstring>

namespace tidewell::platform {

std::vector<NotifyRecord> parse_notify_records(std::span<const std::byte> bytes) {
  std::vector<NotifyRecord> records;
  constexpr size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
  size_t offset = 0;
  while (offset + kHeader <= bytes.size()) {
    FILE_NOTIFY_INFORMATION header;
    std::memcpy(&header, bytes.data() + offset, kHeader);
    const size_t name_bytes = header.FileNameLength;
    if (name_bytes % sizeof(wchar_t) != 0 || offset + kHeader + name_bytes > bytes.size()) break;
    std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), bytes.data() + offset + kHeader, name_bytes);
    records.push_back(NotifyRecord{header.Action, std::move(name)});
    if (header.NextEntryOffset == 0) break;
    // Windows starts each record on a DWORD boundary; the copies above need
    // none, so a record is only required not to overlap the one before.
    if (header.NextEntryOffset < kHeader + name_bytes) break;
    offset += header.NextEntryOffset;
  }
  return records;
}

}  // namespace tidewell::platform
