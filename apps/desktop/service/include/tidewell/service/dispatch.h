// The single entry point for the page's commands: picks the handler by exact
// name, reads its arguments by key with their JSON types checked, runs it to
// completion on the caller's thread and answers the compact text of one JSON
// value or an error text (the outermost message of the handler's error).
//
// A caller rejects the request with the error text of any outcome that is not
// answered, whatever its status; the status only says whether a handler ran
// (a handler's failure) or the dispatcher refused the request before anything
// ran (unknown command, argument error). A shell whose folder picker
// answers asynchronously answers "choose_folder" itself (with
// folder_choice_outcome, as the CommandRunner does) and never passes it here;
// the picker given in the hooks is for callers that can block (the test host,
// tests).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/common/log.h"
#include "tidewell/common/result.h"
#include "tidewell/service/app_state.h"

namespace tidewell::service {

namespace fs = std::filesystem;

// What the shell lends the commands that need no application state.
struct CommandHooks {
  // The folder picker: the chosen folder, or none when closed without a
  // choice or when it failed. Absent: choose_folder answers null.
  std::function<std::optional<fs::path>()> choose_folder;
  // The user's profile folder the suggested folders are looked for in; none:
  // no suggestion. Defaults to the user's home folder (platform::home_folder).
  std::function<std::optional<fs::path>()> profile_folder = &home_profile_folder;

  // Where the whole error chain of every failed command goes as one notice
  // ("Tidewell command {name} failed: {chain}"): the page shows only the
  // outermost message.
  Log log;

  static std::optional<fs::path> home_profile_folder();
};

enum class DispatchStatus {
  kAnswered,        // result_text holds the answer
  kHandlerFailed,   // error_text: the handler's outermost message
  kInputRefused,    // error_text: the handler's refusal of its input (an id
                    // that is none, a path it may not write, a NUL in a path)
  kArgumentError,   // error_text: the dispatcher's own refusal; nothing ran
  kUnknownCommand,  // error_text: the dispatcher's own refusal; nothing ran
};

struct DispatchOutcome {
  DispatchStatus status = DispatchStatus::kAnswered;
  // The answer as compact JSON text; a string that is not valid UTF-8 has each
  // bad sequence replaced by U+FFFD.
  std::string result_text;
  std::string error_text;

  bool answered() const { return status == DispatchStatus::kAnswered; }
  // The request was refused for what it asked, not failed by the program: an
  // HTTP caller answers 400 rather than 500.
  bool refused_input() const {
    return status == DispatchStatus::kArgumentError || status == DispatchStatus::kUnknownCommand ||
           status == DispatchStatus::kInputRefused;
  }
};

// The seventeen command names, in table order.
const std::vector<std::string_view>& command_names();
bool is_known_command(std::string_view command);

// Where a command runs in a shell that keeps its main loop free: the commands
// that change state one at a time in arrival order, the commands that only
// read beside them, the restores one at a time beside both (a restore of many
// GiB must not hold up a pause or a save; its pin keeps its version, and
// what it shares with the changes has locks of its own), the folder picker on
// the shell's own thread. Unknown names count as reads: they are refused
// without touching anything.
enum class CommandLane { kReads, kChanges, kRestores, kPicker };
CommandLane command_lane(std::string_view command);

// A command with the JSON text of its arguments, as a bridge receives them;
// empty text stands for no arguments. state may be null only for
// "choose_folder" and "suggested_roots"; the other commands then fail with
// "application state is not available". Text that is not JSON, or a key given
// twice anywhere in it, is an argument error.
DispatchOutcome invoke_dispatcher_text(AppState* state, std::string_view command,
                                       std::string_view args_text, const CommandHooks& hooks);

// The refusal invoke_dispatcher_text would answer for this name and argument
// text before running anything (an unknown command or an argument text that is
// not a JSON object without repeated keys), or nullopt when the text is fit to run.
std::optional<DispatchOutcome> refusal_of_arguments_text(std::string_view command,
                                                         std::string_view args_text);

// choose_folder's answer to a picker that answered on its own: the folder as
// text (bad sequences as U+FFFD), or null.
DispatchOutcome folder_choice_outcome(const std::optional<fs::path>& folder);

// "Desktop", "Documents" and "Downloads" under the profile folder, those that
// are folders (links followed), in that order.
std::vector<std::string> suggested_roots(const std::optional<fs::path>& profile_folder);

}  // namespace tidewell::service
