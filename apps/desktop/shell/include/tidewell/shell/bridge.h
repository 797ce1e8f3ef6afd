// The seam between the page and the program's commands. The page posts one JSON
// text {"command": NAME, "args": {...}} on the web view's "tidewell" message
// channel; the shell hands the name and the arguments' JSON text, exactly as
// the page wrote it, to the dispatcher on the main thread, one message at a
// time. The dispatcher returns at once and answers later.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"

namespace tidewell::shell {

// Answers one command, exactly once, on the main thread: a JSON result text, or
// an error whose outermost message the page's promise is rejected with. It may
// be called later (a folder picker answers when the user has chosen); a Reply
// dropped without an answer rejects with "the command gave no answer".
using Reply = std::function<void(Result<std::string> result)>;
using Dispatcher = std::function<void(std::string command, std::string args_json, Reply reply)>;

struct CommandCall {
  std::string command;
  std::string args_json;  // as written in the message; "{}" when absent or null
};

// Reads a message of the page. Refused with "command message is not valid"
// unless it is a JSON object with a text "command" and, when present, an object
// "args", neither of them given twice.
Result<CommandCall> parse_command_message(std::string_view text);

}  // namespace tidewell::shell
