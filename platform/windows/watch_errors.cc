#include "watch_errors.h"

namespace tidewell::platform {

// Windows has no per-user limit on watched folders: the system's error says it all.
Error watch_refusal_error(int errno_value) { return Error::io(errno_value); }

}  // namespace tidewell::platform
