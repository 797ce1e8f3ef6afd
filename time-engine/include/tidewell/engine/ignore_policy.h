// Which paths are never versioned: excluded folders, a fixed list of ignored
// names and extensions, and names beginning with a dot. One test, is_ignored,
// serves the engine, the baseline scan and the file lists. A policy is plain
// data; build it once and share it read-only.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tidewell/platform/paths.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

struct IgnorePolicy {
  // Each in the matching form built with fold_case below.
  std::vector<fs::path> excluded_prefixes;
  // Lower-case texts; a path with any of them as a component is ignored.
  std::set<std::string> ignored_names;
  // Lower-case texts without the dot.
  std::set<std::string> ignored_extensions;
  // The letter-case fold of every matching form this policy compares: the
  // prefixes are stored in it and candidates are normalised with it.
  bool fold_case = platform::paths_fold_case();
};

// No exclusions; the nine ignored names and six ignored extensions.
IgnorePolicy default_ignore_policy();

// Appends the exclusion's matching form (with the policy's fold) to the
// excluded prefixes.
void add_excluded_prefix(IgnorePolicy& policy, const fs::path& exclusion);

// The policy of everything that watches or walks the protected folders: the
// defaults, then the data root, then each exclusion in the given order.
IgnorePolicy compose_ignore_policy(const fs::path& data_root,
                                   const std::vector<fs::path>& exclusions);

// True when the path is equal to or below an excluded prefix, has an ignored
// name as any component (any letter case, whole path including the folders
// above a protected root), has a file name beginning with ".", or has an
// ignored extension (any letter case).
bool is_ignored(const IgnorePolicy& policy, const fs::path& path);

}  // namespace tidewell::engine
