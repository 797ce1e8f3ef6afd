// The ignore test of the entries of one walk, at a cost independent of their
// depth: the walk's root is normalised and its names tested once, and each
// entry's matching form is its folder's form extended by its own name, so only
// that name is tested. Sound for the platform walker's entries only: it never
// follows a link below the root, so a canonical folder joined with a name is
// canonical too, and it visits a folder before its contents, so every folder
// above an entry was tested (and left out, with all it holds, when ignored).
// One object per walk, on the walking thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/engine/ignore_policy.h"
#include "tidewell/platform/walker.h"

namespace tidewell::engine {

class WalkIgnore {
 public:
  WalkIgnore(const IgnorePolicy& policy, const fs::path& root);

  // is_ignored of the root itself.
  bool root_ignored() const { return root_ignored_; }

  // is_ignored of an entry of the root's walk, given that its folder was not
  // ignored.
  bool ignored(const platform::WalkEntry& entry);

  // The matching form of the root, or after ignored(entry), of that entry.
  std::string_view form() const { return form_; }

 private:
  const IgnorePolicy& policy_;
  bool root_ignored_ = false;
  // The matching form of the last folder met at the deepest depth so far; the
  // forms of the folders above it are its prefixes: form_ends_[d] is the length
  // of the one at depth d ([0] the root's).
  std::string form_;
  std::vector<size_t> form_ends_;
};

}  // namespace tidewell::engine
