// The two halves of is_ignored, for callers that already hold a path's matching
// form and must not canonicalise it again (admission's walk up to the root).
#pragma once

#include <filesystem>

#include "tidewell/engine/ignore_policy.h"

namespace tidewell::engine {

// True when the matching form equals or lies below an excluded prefix.
bool is_excluded_matching_form(const IgnorePolicy& policy, const fs::path& matching_form);

// True when any name component of the path, lower-cased, is an ignored name.
bool has_ignored_name(const IgnorePolicy& policy, const fs::path& path);

// The tests that read the path's own names: an ignored name as any component,
// a file name beginning with ".", an ignored extension.
bool is_ignored_by_name(const IgnorePolicy& policy, const fs::path& path);

}  // namespace tidewell::engine
