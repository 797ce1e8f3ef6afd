#include "tidewell/platform/thread_name.h"

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tidewell::platform {

void name_current_thread(std::string_view name) {
  // pthread_setname_np refuses a longer name outright (ERANGE) rather than
  // cutting it; a thread without its name still works, so the result is dropped.
  const std::string kept(name.substr(0, kKernelThreadNameLength));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

std::string current_thread_name() {
  char name[kKernelThreadNameLength + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
       !error && task != end; task.increment(error)) {
    // A thread that ended since the listing has no name left to read.
    std::ifstream comm(task->path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

}  // namespace tidewell::platform
