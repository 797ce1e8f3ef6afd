// How the engine opens a file it captures: from the protected folder that
// holds it, each folder below opened as itself, never through a link (the
// protected folder itself may be reached through one: the user chose it so).
// A folder swapped for a link after the change was seen cannot lead the
// capture to a file outside, and nothing outside is read into the history.
#pragma once

#include <filesystem>
#include <vector>

#include "tidewell/storage/capture.h"

namespace tidewell::engine {

// The opener for files below roots (as configured, not in matching form). A
// path below none of them is opened as it is.
storage::CaptureOpen open_below_roots(std::vector<std::filesystem::path> roots);

}  // namespace tidewell::engine
