// The matching form of a path: the one text form in which protected roots,
// exclusions, the data root and candidate paths are compared, and the
// component-by-component tests over it. Touches the file system only to
// canonicalise; never fails.
#pragma once

#include <filesystem>

#include "tidewell/platform/paths.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

// "." dropped, ".." removing the last name kept (never the root), then
// canonicalised, except that a link at the path itself is not followed (its
// folder is canonicalised and its own name kept); a path whose tail does not exist is canonicalised
// through its deepest existing ancestor with the missing names appended, so a file that has just
// been deleted still matches its root and its exclusions. A relative path that cannot be
// canonicalised stays lexical. The text is the store's (storage/path_text.h), which keeps every
// byte apart, and lower-cased with the full Unicode mapping only when fold_case is set: on a
// platform whose file names are exact, two names that differ in case are two files and must not
// share an identity.
fs::path normalize_path_for_matching(const fs::path& path,
                                     bool fold_case = platform::paths_fold_case());

// True when prefix's components (root, then each name) equal the first
// components of path, one by one. Names compare as exact byte sequences, so
// /a/b contains /a/b/c but not /a/bc; a trailing separator makes no difference.
bool path_starts_with(const fs::path& path, const fs::path& prefix);

// True when both paths have the same components.
bool path_components_equal(const fs::path& a, const fs::path& b);

// The number of components (root and names) of the path.
size_t path_component_count(const fs::path& path);

}  // namespace tidewell::engine
