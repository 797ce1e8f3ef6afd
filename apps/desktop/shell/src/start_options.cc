/*
 * Tells what the command line asks for and builds the version and help texts. The checks are
 * separate searches for a whole argument: they parse and reject nothing, so more than one can be
 * true for the same command line and the caller settles which goes first.
 */
#include "tidewell/shell/start_options.h"

#include <algorithm>

#include "tidewell/shell/app_config.h"

namespace tidewell::shell {

namespace {

// An option the program acts on alone: only after the executable path, and
// only in its exact form.
bool asks_for(std::span<const std::string> arguments, std::string_view option) {
  // The size test comes first because begin() + 1 would step past the end of an empty span. A lone
  // program path has size 1 and gives false.
  return arguments.size() > 1 &&
         std::any_of(arguments.begin() + 1, arguments.end(),
                     [option](const std::string& argument) { return argument == option; });
}

}  // namespace

bool starts_hidden(std::span<const std::string> arguments) {
  // Looks from the first element on, unlike asks_for, so a match there counts too.
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return argument == kBackgroundArgument; });
}

bool asks_for_version(std::span<const std::string> arguments) {
  return asks_for(arguments, kVersionArgument);
}

bool asks_for_help(std::span<const std::string> arguments) {
  return asks_for(arguments, kHelpArgument);
}

bool asks_to_quit(std::span<const std::string> arguments) {
  return asks_for(arguments, kQuitArgument);
}

std::string version_line() {
  std::string line(kProductName);
  line += ' ';
  line += kVersion;
  return line;
}

std::string usage_text(const ProgramPlaces& places) {
  const std::string program(kPackageName);
  std::string text;
  text.append("Usage: ").append(program).append(" [--background]\n");
  text.append("       ").append(program).append(" --quit | --version | --help\n\n");
  text.append(kProductName)
      .append(
          " keeps a private, local history of the files in the folders you\n"
          "protect. One copy runs per user: a second start hands over to it.\n\n");
  // The options are spelled out here, apart from the constants the checks compare with: a renamed
  // option has to change in both places.
  text.append(
      "  --background  start in the tray, without showing the window\n"
      "  --quit        end the running copy, as its tray's Quit does\n"
      "  --version     print the version and exit\n"
      "  --help        print this help and exit\n\n");
  text.append("History:  ").append(places.history).append("\n");
  text.append("Settings: ").append(places.settings).append("\n");
  text.append("Log:      ").append(places.log).append(" (and standard error)\n");
  return text;
}

}  // namespace tidewell::shell
