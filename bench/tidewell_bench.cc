// tidewell-bench: drives the version store over real folders and prints figures.
#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"

namespace {

// Printed for help, for a missing command and for an unknown one, so a new command needs a line
// here as well as a branch in main.
constexpr const char* kUsage =
    "usage: tidewell-bench COMMAND [ARGS]\n"
    "  capture --data-root DIR SOURCE_DIR   capture every regular file under SOURCE_DIR\n"
    "  prune --data-root DIR --target BYTES  thin by retention, then prune down to BYTES\n"
    "  verify --data-root DIR                restore and check every stored version\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    // Requested help goes to standard output with exit code 0; a missing command is an error, on
    // standard error with code 2.
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string_view command = args[0];
  // The empty case has already returned, so the size cannot wrap below zero. rest may itself be
  // empty.
  const tidewell::bench::Args rest(args.data() + 1, args.size() - 1);
  if (command == "capture") return tidewell::bench::run_capture(rest);
  if (command == "prune") return tidewell::bench::run_prune(rest);
  if (command == "verify") return tidewell::bench::run_verify(rest);
  std::fprintf(stderr, "tidewell-bench: unknown command '%.*s'\n%s",
               static_cast<int>(command.size()), command.data(), kUsage);
  return 2;
}
