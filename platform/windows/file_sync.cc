#include <windows.h>

#include "file_faults.h"
#include "file_info.h"
#include "tidewell/platform/file.h"
#include "unique_handle.h"
#include "wide_text.h"
#include "win32_error.h"

namespace tidewell::platform {

namespace {

tl::unexpected<Error> injected_at(int errno_value, const char* operation, const fs::path& path) {
  return fail(Error::io(errno_value).at(operation, path_message_text(path)));
}

// FlushFileBuffers wants a handle that may write; no one else is kept out.
Status flush_file(const fs::path& path) {
  if (const int e = injected_file_fault(FileOp::kSync, path)) return injected_at(e, "flush", path);
  UniqueHandle handle(::CreateFileW(win32_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return last_error_at("open", path);
  if (!::FlushFileBuffers(handle.get())) return last_error_at("flush", path);
  return {};
}

}  // namespace

// Windows has no call that starts a file's write-back without waiting for it:
// the flush that follows does all of it.
void start_writeback(int /*fd*/) {}

// Waiting for one file's data is a full flush of that file here (data and the
// metadata to read it back): there is no lighter wait.
Status wait_for_writeback(const fs::path& path) { return flush_file(path); }

Status sync_file_data(const fs::path& path) { return flush_file(path); }

// Flushing a whole volume takes an administrator's handle to it. The files were
// each flushed whole by wait_for_writeback, names and sizes with them; what is
// left is the folder that holds their entries.
Status sync_file_system(const fs::path& path) {
  if (const int e = injected_file_fault(FileOp::kSync, path)) {
    return injected_at(e, "flush file system of", path);
  }
  return sync_directory(path);
}

}  // namespace tidewell::platform
