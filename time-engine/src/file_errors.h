// How the engine classifies the file-system errors it branches on.
#pragma once

#include "tidewell/common/error.h"

namespace tidewell::engine {

// True when the error's root says the path does not exist: ENOENT, or ENOTDIR
// (a folder of the path has been replaced by a file), which is the path-not-
// found case of platforms that report both as one.
bool is_not_found_error(const Error& error);

}  // namespace tidewell::engine
