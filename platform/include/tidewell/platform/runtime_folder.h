// The program's private runtime folder: the lock file and socket of the single
// instance and the tray image live there. Only the user may enter it.
#pragma once

#include <filesystem>
#include <string_view>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// $XDG_RUNTIME_DIR/<name>, or, without a runtime folder, <tmp>/<name>-<uid>
// (tmp from $TMPDIR when absolute, else /tmp). Created with mode 0700 when
// missing. An existing entry is accepted only when it is a real folder (not a
// link) owned by the user; its mode is narrowed to 0700. Anything else is
// refused with "runtime folder is not private: {path}". Without a runtime
// folder, a refused <tmp> entry (another user may have made it) gives way to
// <cache>/<name>/runtime ($XDG_CACHE_HOME, default ~/.cache); the error then
// names both.
Result<std::filesystem::path> private_runtime_folder(std::string_view name);

}  // namespace tidewell::platform
