// UTF-16, the system's text, and UTF-8, the program's: the conversions the
// Windows platform layer makes at every call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::platform {

// UTF-8 to UTF-16; an ill-formed byte becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
// A path's text for messages, whatever code units its names hold.
std::string path_message_text(const std::filesystem::path& path);

}  // namespace tidewell::platform
