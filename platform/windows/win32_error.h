// Windows errors as the program's Error. The root keeps the system's own code
// (GetLastError) under the system category, whose conditions match the errno
// values the callers test (ERROR_FILE_NOT_FOUND is ENOENT, ERROR_ALREADY_EXISTS
// is EEXIST ...), so code above the platform layer decides alike on both
// systems while the message stays the one Windows gives.
#pragma once

#include <windows.h>

#include <filesystem>

#include "tidewell/common/result.h"

namespace tidewell::platform {

Error win32_error(DWORD code);
// The calling thread's last error, read before anything else can change it.
tl::unexpected<Error> last_error();
// The last error, saying where: the operation and the path it was given.
tl::unexpected<Error> last_error_at(const char* operation, const std::filesystem::path& path);

}  // namespace tidewell::platform
