// The program's one log, which every part of it is handed (the shell's
// options, the service's environment): each message goes to standard error
// and to the log file a user can attach to a report,
// $XDG_STATE_HOME/app.tidewell.utility/tidewell.log (default ~/.local/state),
// rotated at 1 MiB into tidewell.log.1 and tidewell.log.2. Whoever wants a
// failure seen writes it to the Log it was given; nothing else opens the file.
#pragma once

#include <filesystem>
#include <string_view>

#include "tidewell/common/log.h"
#include "tidewell/common/result.h"

namespace tidewell::shell {

inline constexpr std::string_view kLogFileName = "tidewell.log";

// The log file's path for this user, as --help shows it; nothing is made.
Result<std::filesystem::path> log_file_path();

// Standard error and the log file. When the file cannot be opened, standard
// error alone, with one warning there that says why.
Log open_program_log();

}  // namespace tidewell::shell
