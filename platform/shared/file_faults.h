// The seam between the file operations and a test's fault hook: production code
// asks here before each operation that changes files; only the testing target
// installs a hook (tidewell/platform/testing/file_faults.h). The vocabulary
// (FileOp, FileOpHook) is the production header file_ops.h, so this library
// never sees the testing headers.
#pragma once

#include <filesystem>

#include "tidewell/platform/file_ops.h"

namespace tidewell::platform {

// The errno a test injects into this operation, or 0.
int injected_file_fault(FileOp op, const std::filesystem::path& path);

// Replaces the hook; nullptr removes it.
void install_file_op_hook(FileOpHook hook);

}  // namespace tidewell::platform
