#include "tidewell/shell/bridge.h"

#include <nlohmann/json.hpp>

namespace tidewell::shell {

Result<CommandCall> parse_command_message(std::string_view text) {
  const auto message = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    return fail_message("command message is not valid");
  }
  CommandCall call;
  call.command = message["command"].get<std::string>();
  if (!message.contains("args") || message["args"].is_null()) {
    call.args_json = "{}";
  } else if (message["args"].is_object()) {
    call.args_json = message["args"].dump();
  } else {
    return fail_message("command message is not valid");
  }
  return call;
}

}  // namespace tidewell::shell
