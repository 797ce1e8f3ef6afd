// What the command line decides: only whether the program starts hidden. No
// other code reads the process's own command line.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tidewell::shell {

inline constexpr std::string_view kBackgroundArgument = "--background";

// True when any argument, the executable path first, is exactly "--background"
// (no other letter case, no single dash, no "=value").
bool starts_hidden(std::span<const std::string> arguments);

}  // namespace tidewell::shell
