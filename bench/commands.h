// Subcommands of tidewell-bench. Each takes the arguments after its name and
// returns the process exit code; its last line of standard output is one JSON
// object with its figures.
#pragma once

#include <span>
#include <string_view>

namespace tidewell::bench {

using Args = std::span<const std::string_view>;

int run_capture(Args args);
int run_prune(Args args);
int run_verify(Args args);

}  // namespace tidewell::bench
