// A path's names as bytes, the form the store, the engine and the service work
// on whatever the system's own form of a path is. On Linux they are the path's
// native bytes. On Windows the native form is UTF-16: its bytes are that text as
// UTF-8, an unpaired surrogate (legal in a Windows name) written as its
// three-byte form (WTF-8), so the bytes stay ill-formed UTF-8 exactly where the
// name is not valid Unicode and give back the same path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"

namespace tidewell {

// The path's names as bytes; never fails.
std::string path_bytes(const std::filesystem::path& path);
// The path that path_bytes gives these bytes for.
std::filesystem::path path_from_bytes(std::string_view bytes);

// A path's text as it comes in from outside (a command, the settings file, the
// page). A NUL byte ends a path early at every system call, so that
// "D/new\0.txt" would name D/new: a text holding one is refused, never cut.
bool holds_nul(std::string_view text);
// The text of a refusal naming text: each NUL shown as "\0", every byte that
// is not UTF-8 as U+FFFD.
std::string shown_with_nul(std::string_view text);

// Refuses a path text holding NUL: "{what} contains a NUL character: {shown}"
// (Condition kInputRefused), the text as shown_with_nul gives it.
Status require_path_text(std::string_view text, std::string_view what);

// The system's separator between names, as one byte.
inline constexpr char kPathSeparator =
    static_cast<char>(std::filesystem::path::preferred_separator);

// UTF-16 and its byte form, as path_bytes uses them on Windows (here for every
// system, so either direction can be tested anywhere).
std::string wtf8_from_utf16(std::u16string_view text);
std::u16string utf16_from_wtf8(std::string_view bytes);

}  // namespace tidewell
