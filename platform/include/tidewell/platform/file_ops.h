// The operations of the platform's file layer that change files, named for the
// fault seam in front of each of them: a test's hook (the testing target's
// file_faults.h) may fail one with an errno value. Production code installs no
// hook, and an operation without one costs a single atomic load.
#pragma once

#include <filesystem>
#include <functional>

namespace tidewell::platform {

enum class FileOp { kCreateExclusive, kWrite, kSync, kInstall, kReplace, kRemove };

// Returns the errno value the operation fails with, or 0 to let it run. It may
// also change the file system itself (to stage a race).
using FileOpHook = std::function<int(FileOp op, const std::filesystem::path& path)>;

}  // namespace tidewell::platform
