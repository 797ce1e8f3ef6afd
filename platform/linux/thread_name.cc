#include "tidewell/platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace tidewell::platform {

void name_current_thread(std::string_view name) {
  // pthread_setname_np refuses a longer name outright (ERANGE) rather than
  // cutting it; a thread without its name still works, so the result is dropped.
  const std::string kept(name.substr(0, kKernelThreadNameLength));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace tidewell::platform
