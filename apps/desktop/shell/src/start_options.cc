#include "tidewell/shell/start_options.h"

#include <algorithm>

namespace tidewell::shell {

bool starts_hidden(std::span<const std::string> arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return argument == kBackgroundArgument; });
}

}  // namespace tidewell::shell
