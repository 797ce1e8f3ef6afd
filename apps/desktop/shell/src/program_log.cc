/*
 * Sends the program's log to standard error and, when it can be opened, to a file in a folder
 * under the user's state home. Trouble with the folder or the file costs only the file: the reason
 * goes out as a warning and logging carries on.
 */
#include "tidewell/shell/program_log.h"

#include <string>
#include <vector>

#include "tidewell/platform/file_log.h"
#include "tidewell/platform/standard_error_log.h"
#include "tidewell/platform/user_folders.h"
#include "tidewell/shell/app_config.h"

namespace tidewell::shell {

namespace fs = std::filesystem;

namespace {

Result<fs::path> log_folder() {
  TW_ASSIGN_OR_RETURN(const fs::path state_home, platform::state_home());
  return state_home / std::string(kIdentifier);
}

}  // namespace

Result<fs::path> log_file_path() {
  TW_ASSIGN_OR_RETURN(const fs::path folder, log_folder());
  return folder / std::string(kLogFileName);
}

Log open_program_log() {
  // Made first, so the steps below have somewhere to report their own failure.
  const Log standard_error = platform::standard_error_log();
  auto folder = log_folder();
  if (!folder) {
    standard_error.warning("no log file: " + folder.error().chain());
    return standard_error;
  }
  auto file = platform::open_file_log(*folder, kLogFileName);
  if (!file) {
    standard_error.warning("no log file: " + file.error().chain());
    return standard_error;
  }
  return fan_out({standard_error, *file});
}

}  // namespace tidewell::shell
