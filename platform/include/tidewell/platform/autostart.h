// Launch at login, which starts the running executable hidden ("--background")
// when the user logs in. On Linux: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/app.tidewell.utility.desktop. On Windows: the
// string value "TidewellUtility" under the user's Run key
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run). Nothing
// else in the program touches either.
#pragma once

#include <filesystem>
#include <string>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// On: registers the running executable, replacing whatever the registration
// held. Off: removes it; a missing registration counts as removed. Errors are
// the operating system's, with no context added, or one of the refusals of
// launch_at_login_exec (Linux).
Status set_launch_at_login(bool enabled);

// The path of the running program file (Linux: /proc/self/exe; Windows: the
// module file name of the process).
Result<std::filesystem::path> running_executable_path();

#ifdef _WIN32

// The Run value's data for an executable: the path between double quotes, then
// " --background", so that a path with blanks stays one argument.
std::wstring launch_at_login_command(const std::filesystem::path& executable);
// The "on" half of set_launch_at_login for a given executable path: the Run
// key is created when missing, the value written as REG_SZ.
Status write_launch_at_login_value(const std::filesystem::path& executable);

#else

// Where the entry lives (the folder is not created here).
Result<std::filesystem::path> launch_at_login_entry_path();

// The "on" half of set_launch_at_login for a given executable path: the entry
// is written whole (temporary file, fsync, rename, folder fsync), creating the
// autostart folder when missing.
Status write_launch_at_login_entry(const std::filesystem::path& executable);

// The entry's Exec value (as it appears in the file, key-file escapes applied):
// the quoted executable path and " --background", so that any path stays one
// argument. Refused: a path that is not absolute, not UTF-8 or holds a control
// character ("executable path cannot start the program at login: {path}").
Result<std::string> launch_at_login_exec(const std::filesystem::path& executable);

// A file deleted or replaced since the start reads from /proc/self/exe as
// "<path> (deleted)" and is refused with "running executable was deleted:
// {path}". The check on a link text already read (for tests).
Result<std::filesystem::path> executable_from_link_text(std::string text);

#endif

}  // namespace tidewell::platform
