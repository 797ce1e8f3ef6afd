// Fault injection for tests into the platform's file operations. The hook runs
// before each operation that changes files; returning an errno value makes the
// operation fail with it, 0 lets it run. It may also change the file system
// itself (to stage a race). Thread-safe; nullptr removes it.
#pragma once

#include <filesystem>
#include <functional>

namespace tidewell::platform {

enum class FileOp { kCreateExclusive, kWrite, kSync, kInstall, kReplace, kRemove };
using FileOpHook = std::function<int(FileOp op, const std::filesystem::path& path)>;
void set_file_op_hook(FileOpHook hook);

}  // namespace tidewell::platform
