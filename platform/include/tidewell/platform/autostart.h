// Launch at login: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/app.tidewell.utility.desktop, which starts the
// running executable hidden ("--background") when the user logs in. Nothing
// else in the program touches that file.
#pragma once

#include <filesystem>
#include <string>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// Where the entry lives (the folder is not created here).
Result<std::filesystem::path> launch_at_login_entry_path();

// On: writes the entry for the running executable whole (temporary file, fsync,
// rename, folder fsync), creating the autostart folder when missing and
// replacing whatever the entry held. Off: removes the entry; a missing entry
// counts as removed. Errors are the operating system's, with no context added,
// or one of the refusals of launch_at_login_exec.
Status set_launch_at_login(bool enabled);
// The "on" half of set_launch_at_login for a given executable path.
Status write_launch_at_login_entry(const std::filesystem::path& executable);

// The entry's Exec value (as it appears in the file, key-file escapes applied):
// the quoted executable path and " --background", so that any path stays one
// argument. Refused: a path that is not absolute, not UTF-8 or holds a control
// character ("executable path cannot start the program at login: {path}").
Result<std::string> launch_at_login_exec(const std::filesystem::path& executable);

// The path of the running program file, from /proc/self/exe. A file deleted or
// replaced since the start reads as "<path> (deleted)" and is refused with
// "running executable was deleted: {path}".
Result<std::filesystem::path> running_executable_path();
// The check above on a link text already read (for tests).
Result<std::filesystem::path> executable_from_link_text(std::string text);

}  // namespace tidewell::platform
