/*
 * Turns Win32 error codes into the program's Error, in the system category.
 */
#include "win32_error.h"

#include <system_error>

#include "wide_text.h"

namespace tidewell::platform {

Error win32_error(DWORD code) {
  return Error::io(std::error_code(static_cast<int>(code), std::system_category()));
}

tl::unexpected<Error> last_error() { return fail(win32_error(::GetLastError())); }

tl::unexpected<Error> last_error_at(const char* operation, const std::filesystem::path& path) {
  // Read before the path is converted, as that makes system calls which may overwrite it.
  const DWORD code = ::GetLastError();
  return fail(win32_error(code).at(operation, path_message_text(path)));
}

}  // namespace tidewell::platform
