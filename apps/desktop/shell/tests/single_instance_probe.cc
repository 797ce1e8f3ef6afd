// tidewell-single-instance-probe FOLDER COUNT [ARG...]
// Takes part in the single-instance handshake in FOLDER with ARG... as its
// arguments. The copy that becomes primary prints "primary", then one line per
// handover ("handover <cwd> <args joined by |>") until COUNT arrived, and exits
// 0. A copy that hands over prints "handed over" and exits 0.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tidewell/shell/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string folder = argv[1];
  const int expected = std::atoi(argv[2]);
  tidewell::shell::Handover handover;
  handover.arguments.assign(argv + 3, argv + argc);
  char cwd[4096];
  if (::getcwd(cwd, sizeof(cwd)) != nullptr) handover.working_folder = cwd;

  auto outcome = tidewell::shell::SingleInstance::acquire(folder, handover);
  if (!outcome) {
    std::printf("error %s\n", outcome.error().chain().c_str());
    return 1;
  }
  if (!outcome->primary) {
    std::printf("handed over\n");
    return 0;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int received = 0;
  outcome->primary->listen([&](tidewell::shell::Handover second) {
    std::string joined;
    for (const auto& argument : second.arguments) joined += (joined.empty() ? "" : "|") + argument;
    std::printf("handover %s %s\n", second.working_folder.c_str(), joined.c_str());
    std::fflush(stdout);
    if (++received >= expected) g_main_loop_quit(loop);
  });
  if (expected > 0) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
