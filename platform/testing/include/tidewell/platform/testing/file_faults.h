// Fault injection for tests into the platform's file operations. The hook runs
// before each operation that changes files; returning an errno value makes the
// operation fail with it, 0 lets it run. It may also change the file system
// itself (to stage a race). Thread-safe; nullptr removes it.
#pragma once

#include "tidewell/platform/file_ops.h"

namespace tidewell::platform {

void set_file_op_hook(FileOpHook hook);

}  // namespace tidewell::platform
