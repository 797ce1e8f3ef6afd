#include "tidewell/shell/start_options.h"

#include <algorithm>

#include "tidewell/shell/app_config.h"

namespace tidewell::shell {

bool starts_hidden(std::span<const std::string> arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return argument == kBackgroundArgument; });
}

bool asks_for_version(std::span<const std::string> arguments) {
  return arguments.size() > 1 &&
         std::any_of(arguments.begin() + 1, arguments.end(),
                     [](const std::string& argument) { return argument == kVersionArgument; });
}

std::string version_line() {
  std::string line(kProductName);
  line += ' ';
  line += kVersion;
  return line;
}

}  // namespace tidewell::shell
