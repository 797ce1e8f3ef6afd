// What the command line decides: whether the program starts hidden, or only
// prints its version. No other code reads the process's own command line.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tidewell::shell {

inline constexpr std::string_view kBackgroundArgument = "--background";
inline constexpr std::string_view kVersionArgument = "--version";

// True when any argument, the executable path first, is exactly "--background"
// (no other letter case, no single dash, no "=value").
bool starts_hidden(std::span<const std::string> arguments);

// True when an argument after the executable path is exactly "--version": the
// program then prints version_line() and exits 0, before it looks for a
// running copy or a display.
bool asks_for_version(std::span<const std::string> arguments);

// "Tidewell Utility 0.9.0-beta.1": the product name and the version.
std::string version_line();

}  // namespace tidewell::shell
