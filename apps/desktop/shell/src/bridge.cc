#include "tidewell/shell/bridge.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace tidewell::shell {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// The end of the string token that opens at `at` (one past its closing quote).
size_t end_of_string(std::string_view text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// The end of the value that opens at `at`: a string, an object or array with
// everything in it, or a bare literal up to the next separator.
size_t end_of_value(std::string_view text, size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return end_of_string(text, at);
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = end_of_string(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++at;
      if (depth == 0) return at;
    }
    return at;
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && !is_blank(text[at])) ++at;
  return at;
}

struct Member {
  std::string key;  // decoded
  std::string_view value;
};

// The members of a top-level object, as written, in their order. Only for text
// already known to be one valid JSON object.
std::vector<Member> top_level_members(std::string_view text) {
  std::vector<Member> members;
  size_t at = skip_blanks(text, 0) + 1;  // past '{'
  for (;;) {
    at = skip_blanks(text, at);
    if (at >= text.size() || text[at] != '"') return members;
    const size_t key_end = end_of_string(text, at);
    const auto key = nlohmann::json::parse(text.substr(at, key_end - at), nullptr, false);
    at = skip_blanks(text, key_end) + 1;  // past ':'
    at = skip_blanks(text, at);
    const size_t value_end = end_of_value(text, at);
    members.push_back({key.is_string() ? key.get<std::string>() : std::string(),
                       text.substr(at, value_end - at)});
    at = skip_blanks(text, value_end);
    if (at >= text.size() || text[at] != ',') return members;
    ++at;
  }
}

}  // namespace

Result<CommandCall> parse_command_message(std::string_view text) {
  const auto message = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    return fail_message("command message is not valid");
  }
  CommandCall call;
  call.command = message["command"].get<std::string>();
  if (message.contains("args") && !message["args"].is_null() && !message["args"].is_object()) {
    return fail_message("command message is not valid");
  }
  // The arguments go on as the page wrote them, so the dispatcher sees a key
  // given twice inside them; a message that names its own parts twice is
  // not one the page sends.
  std::set<std::string> seen;
  std::optional<std::string_view> args;
  for (const Member& member : top_level_members(text)) {
    if (!seen.insert(member.key).second) return fail_message("command message is not valid");
    if (member.key == "args") args = member.value;
  }
  call.args_json = args && *args != "null" ? std::string(*args) : "{}";
  return call;
}

}  // namespace tidewell::shell
