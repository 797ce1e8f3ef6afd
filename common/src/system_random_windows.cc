#include <windows.h>
// The cryptography API needs windows.h first.
#include <bcrypt.h>

#include <cstdlib>
#include <limits>

#include "system_random.h"

namespace tidewell {

void read_system_random(uint8_t* out, size_t size) {
  while (size > 0) {
    const ULONG take = static_cast<ULONG>(
        size < std::numeric_limits<ULONG>::max() ? size : std::numeric_limits<ULONG>::max());
    // The system's preferred generator: no algorithm handle to open or keep.
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, take, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::abort();
    }
    out += take;
    size -= take;
  }
}

// Windows has no fork(): a process never starts as a copy of another.
unsigned process_generation() { return 0; }

}  // namespace tidewell
