/*
 * Passes a test's hook on to install_file_op_hook, moving it rather than copying.
 */
#include "tidewell/platform/testing/file_faults.h"

#include <utility>

#include "file_faults.h"

namespace tidewell::platform {

void set_file_op_hook(FileOpHook hook) { install_file_op_hook(std::move(hook)); }

}  // namespace tidewell::platform
