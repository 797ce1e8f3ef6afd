// tidewell-single-instance-probe LOCK_FOLDER SOCKET_FOLDER COUNT [ARG...]
// Takes part in the single-instance handshake (its lock in LOCK_FOLDER, its
// socket in SOCKET_FOLDER) with ARG... as its arguments. The copy that becomes
// primary prints "primary", then one line per handover ("handover <cwd> <args
// joined by |>") until COUNT arrived, and exits 0. A copy that hands over
// prints "handed over" and exits 0. With COUNT "end" it asks the running copy
// to end and prints "ended" once it has, or "none running".
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tidewell/shell/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const tidewell::shell::InstanceFolders folders{argv[1], argv[2]};
  tidewell::shell::Handover handover;
  handover.arguments.assign(argv + 4, argv + argc);
  char cwd[4096];
  if (::getcwd(cwd, sizeof(cwd)) != nullptr) handover.working_folder = cwd;

  if (std::string(argv[3]) == "end") {
    auto ended = tidewell::shell::SingleInstance::ask_to_end(folders, handover);
    if (!ended) {
      std::printf("error %s\n", ended.error().chain().c_str());
      return 1;
    }
    std::printf("%s\n", *ended ? "ended" : "none running");
    return 0;
  }
  const int expected = std::atoi(argv[3]);
  auto outcome = tidewell::shell::SingleInstance::acquire(folders, handover);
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
