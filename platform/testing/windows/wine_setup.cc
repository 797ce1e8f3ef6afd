/*
 * Recognises Wine by an export of its ntdll and walks a folder tree there just for the effect of
 * listing it, so the loop's body is empty.
 */
#include "tidewell/platform/testing/wine_setup.h"

#include <windows.h>

#include <system_error>

namespace tidewell::platform::testing {

bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void list_folders_for_wine(const std::filesystem::path& root) {
  if (!running_under_wine()) return;
  // An error turns the iterator into the end one, which finishes the walk quietly.
  std::error_code ignored;
  for (std::filesystem::recursive_directory_iterator it(root, ignored), end; it != end;
       it.increment(ignored)) {
  }
}

}  // namespace tidewell::platform::testing
