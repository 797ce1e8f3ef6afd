/*
 * Converts between UTF-8 and UTF-16 with two system calls each way, one to measure and one to
 * fill. Empty text and text longer than INT_MAX both come back empty.
 */
#include "wide_text.h"

#include <windows.h>

#include <climits>

namespace tidewell::platform {

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  // An explicit length keeps embedded nulls and adds no terminator to the count: the two bytes of
  // é need one unit.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string path_message_text(const std::filesystem::path& path) {
  return utf8_from_wide(path.native());
}

}  // namespace tidewell::platform
