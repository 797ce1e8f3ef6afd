#include "walk_ignore.h"

#include <algorithm>
#include <string_view>

#include "ignore_rules.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::engine {

WalkIgnore::WalkIgnore(const IgnorePolicy& policy, const fs::path& root) : policy_(policy) {
  // is_ignored, with the root's matching form computed once for both uses.
  fs::path form = normalize_path_for_matching(root, policy.fold_case);
  root_ignored_ = is_excluded_matching_form(policy, form) || is_ignored_by_name(policy, root);
  form_ = path_bytes(form);
  form_ends_.push_back(form_.size());
}

bool WalkIgnore::ignored(const platform::WalkEntry& entry) {
  const std::string_view name = entry.name();
  // The folder of an entry at depth d is the last one met at depth d - 1: the
  // walker visits every folder before entering it.
  const size_t depth = std::clamp<size_t>(entry.depth, 1, form_ends_.size());
  form_.resize(form_ends_[depth - 1]);
  if (form_.empty() || form_.back() != kPathSeparator) form_ += kPathSeparator;
  const std::string text = storage::path_bytes_to_store_text(name);
  form_ += policy_.fold_case ? lower_case_text(text) : text;

  bool excluded = false;
  // Every folder above the entry was found outside the prefixes, so the entry
  // can only be one of them itself; matching forms have no empty components,
  // so being the same path is being the same text.
  for (const fs::path& prefix : policy_.excluded_prefixes) {
    if (!prefix.empty() && path_bytes(prefix) == form_) excluded = true;
  }
  if (entry.type == platform::FileType::kDirectory) {
    form_ends_.resize(depth);
    form_ends_.push_back(form_.size());
  }
  return excluded || is_ignored_by_name(policy_, path_from_bytes(name));
}

}  // namespace tidewell::engine
