// What the command line decides: whether the program starts hidden, asks the
// running copy to quit, or only prints its version or its usage. No other code
// reads the process's own command line.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tidewell::shell {

inline constexpr std::string_view kBackgroundArgument = "--background";
inline constexpr std::string_view kVersionArgument = "--version";
inline constexpr std::string_view kHelpArgument = "--help";
inline constexpr std::string_view kQuitArgument = "--quit";

// True when any argument, the executable path first, is exactly "--background"
// (no other letter case, no single dash, no "=value").
bool starts_hidden(std::span<const std::string> arguments);

// True when an argument after the executable path is exactly "--version": the
// program then prints version_line() and exits 0, before it looks for a
// running copy or a display.
bool asks_for_version(std::span<const std::string> arguments);

// True when an argument after the executable path is exactly "--help": the
// program then prints usage_text() and exits 0, as early as for "--version"
// (which wins when both are given).
bool asks_for_help(std::span<const std::string> arguments);

// True when an argument after the executable path is exactly "--quit": the
// program hands it to the running copy, which quits as its tray's Quit does,
// and never starts a copy of its own. The running copy reads it from the
// arguments handed over with the same rule.
bool asks_to_quit(std::span<const std::string> arguments);

// "Tidewell Utility 0.9.0-beta.1": the product name and the version.
std::string version_line();

// Where this user's files of the program are, as --help shows them: each a
// path, or a sentence saying why it cannot be told.
struct ProgramPlaces {
  std::string history;   // the store of versions
  std::string settings;  // the settings file
  std::string log;       // the newest log file
};

// The usage --help prints: the options and the places, ending in a line end.
std::string usage_text(const ProgramPlaces& places);

}  // namespace tidewell::shell
