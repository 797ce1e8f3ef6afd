#include "tidewell/engine/ignore_policy.h"

#include <optional>
#include <string>

#include "ignore_rules.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::engine {

namespace {

bool is_name_component(const fs::path& c) {
  return !c.empty() && !c.has_root_directory() && !c.has_root_name() && c != "." && c != "..";
}

// The last name of the path; none when the path ends in "..", or has no name.
std::optional<std::string> file_name_of(const fs::path& path) {
  std::optional<std::string> name;
  for (const auto& c : path) {
    if (c.empty() || c == "." || c.has_root_directory() || c.has_root_name()) continue;
    if (c == "..") {
      name.reset();
      continue;
    }
    name = path_bytes(c);
  }
  return name;
}

bool has_ignored_extension(const IgnorePolicy& policy, const std::string& name) {
  const auto dot = name.rfind('.');
  // A name whose only dot is its first character has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  return policy.ignored_extensions.contains(lower_case_text(extension));
}

}  // namespace

IgnorePolicy default_ignore_policy() {
  IgnorePolicy policy;
  policy.ignored_names = {".git",
                          ".hg",
                          ".svn",
                          "node_modules",
                          "target",
                          "$recycle.bin",
                          "system volume information",
                          "thumbs.db",
                          ".ds_store"};
  policy.ignored_extensions = {"tmp", "part", "crdownload", "download", "swp", "swx"};
  return policy;
}

void add_excluded_prefix(IgnorePolicy& policy, const fs::path& exclusion) {
  policy.excluded_prefixes.push_back(normalize_path_for_matching(exclusion, policy.fold_case));
}

IgnorePolicy compose_ignore_policy(const fs::path& data_root,
                                   const std::vector<fs::path>& exclusions) {
  IgnorePolicy policy = default_ignore_policy();
  // The store's own folder first: its objects and database change with every
  // capture and must never be captured themselves.
  add_excluded_prefix(policy, data_root);
  for (const fs::path& exclusion : exclusions) add_excluded_prefix(policy, exclusion);
  return policy;
}

bool has_ignored_name(const IgnorePolicy& policy, const fs::path& path) {
  for (const auto& c : path) {
    if (!is_name_component(c)) continue;
    if (policy.ignored_names.contains(lower_case_text(storage::path_to_store_text(c)))) return true;
  }
  return false;
}

bool is_excluded_matching_form(const IgnorePolicy& policy, const fs::path& matching_form) {
  for (const auto& prefix : policy.excluded_prefixes) {
    // An empty prefix names no folder; taken literally it would hide everything.
    if (prefix.empty()) continue;
    if (path_starts_with(matching_form, prefix)) return true;
  }
  return false;
}

bool is_ignored_by_name(const IgnorePolicy& policy, const fs::path& path) {
  if (has_ignored_name(policy, path)) return true;
  const std::optional<std::string> name = file_name_of(path);
  if (!name || name->empty()) return false;
  if (is_valid_utf8(*name) && name->front() == '.') return true;
  return has_ignored_extension(policy, *name);
}

bool is_ignored(const IgnorePolicy& policy, const fs::path& path) {
  // Canonicalising costs file-system calls: only pay for it when there is a
  // prefix to compare with.
  if (!policy.excluded_prefixes.empty() &&
      is_excluded_matching_form(policy, normalize_path_for_matching(path, policy.fold_case))) {
    return true;
  }
  return is_ignored_by_name(policy, path);
}

}  // namespace tidewell::engine
