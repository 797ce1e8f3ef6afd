/*
 * Folds the two errno values for a missing path into one test.
 */
#include "file_errors.h"

#include <cerrno>

namespace tidewell::engine {

bool is_not_found_error(const Error& error) { return error.is_io(ENOENT) || error.is_io(ENOTDIR); }

}  // namespace tidewell::engine
