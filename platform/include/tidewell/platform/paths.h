// Path facts that differ between platforms.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// Whether the platform's file systems ignore letter case when they name files.
// Decides whether two paths that differ only in case are one file (history,
// lookups, exclusions). On Linux names are exact: false.
bool paths_fold_case();

// A path's root as the system reads it and the names after it, lexically: /
// on Linux; on Windows a drive (C:\), a share (\\server\share\) or either of
// them behind the verbatim prefix (\\?\C:\, \\?\UNC\server\share\), which the
// standard library of MinGW's GCC does not take for roots. A path that depends
// on the current folder or drive (x, \x, C:x) has an empty root and is all
// rest.
struct RootedPath {
  std::filesystem::path root;
  std::filesystem::path rest;
};
RootedPath split_root(const std::filesystem::path& path);

// The form of a path that users read and write. Windows names a file's final
// path in the verbatim form ("\\?\C:\..." or "\\?\UNC\server\share\..."); the
// folders kept in settings, the store's paths and the engine's matching forms
// are plain, and the platform adds the prefix back wherever a call needs it (a
// long path). The prefix goes only where a drive letter or a server follows
// ("UNC" in any letter case); \\?\Volume{...} and the like have no plain form
// and stay as they are, as does any text that starts otherwise (every absolute
// Linux path).
std::filesystem::path plain_form(const std::filesystem::path& path);
// The same for a path's names as bytes.
std::string plain_form_text(std::string_view text);

// The process's current working folder.
Result<std::filesystem::path> current_directory();
// The absolute, final form of an existing path: links, "." and ".." resolved;
// in its plain form.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);

}  // namespace tidewell::platform
