/*
 * Reads random bytes from the kernel and counts forks, so that a child process can tell its
 * inherited buffers are stale.
 */
#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "system_random.h"

namespace tidewell {

namespace {

std::atomic<unsigned> fork_count{0};
void count_fork_in_child() { fork_count.fetch_add(1, std::memory_order_relaxed); }
// Exists for its initializer, which registers the handler at static initialization.
[[maybe_unused]] const int fork_handler_registered =
    pthread_atfork(nullptr, nullptr, &count_fork_in_child);

}  // namespace

void read_system_random(uint8_t* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      // A signal arrived before any byte was delivered; nothing was filled, so ask again.
      if (errno == EINTR) continue;
      std::abort();  // the kernel's random source cannot fail once booted
    }
    // getrandom may return fewer bytes than asked for, hence the loop.
    filled += static_cast<size_t>(got);
  }
}

unsigned process_generation() { return fork_count.load(std::memory_order_relaxed); }

}  // namespace tidewell
