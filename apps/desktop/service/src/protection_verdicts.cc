#include "protection_verdicts.h"

#include "tidewell/engine/ignore_policy.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/service/file_lists.h"

namespace tidewell::service {

namespace fs = std::filesystem;

namespace {

bool is_separator(fs::path::value_type c) { return c == '/' || c == fs::path::preferred_separator; }

constexpr fs::path::value_type kDot[] = {'.', 0};
constexpr fs::path::value_type kDotDot[] = {'.', '.', 0};

// Whether the prefix lies strictly below the folder, both by compare key.
bool lies_below(const fs::path& prefix, const fs::path& folder) {
  return is_under_protected_root(prefix, folder) && !is_under_protected_root(folder, prefix);
}

const engine::IgnorePolicy& default_policy() {
  static const engine::IgnorePolicy kPolicy = engine::default_ignore_policy();
  return kPolicy;
}

}  // namespace

ProtectionVerdicts::ProtectionVerdicts(const AppSettings& settings, const fs::path& data_root)
    : settings_(settings), data_root_(data_root) {}

// The folder's text ends with its separator, so that its components are the
// file's own but the last, and a file name appended to it never alters them.
ProtectionVerdicts::Folder ProtectionVerdicts::judge_folder(const Text& text) const {
  const fs::path folder(text);
  // A file of this folder might be a root, an exclusion or the data root itself.
  if (lies_below(data_root_, folder)) return Folder::kJudgeWhole;
  for (const auto* prefixes : {&settings_.protected_roots, &settings_.exclusions}) {
    for (const fs::path& prefix : *prefixes) {
      if (lies_below(prefix, folder)) return Folder::kJudgeWhole;
    }
  }
  bool under_root = false;
  for (const fs::path& root : settings_.protected_roots) {
    under_root = under_root || is_under_protected_root(folder, root);
  }
  if (!under_root || is_under_protected_root(folder, data_root_)) return Folder::kOutside;
  for (const fs::path& exclusion : settings_.exclusions) {
    if (is_under_protected_root(folder, exclusion)) return Folder::kOutside;
  }
  // A plain name in place of the file's own keeps only the folders' names to test.
  return engine::is_ignored(default_policy(), folder / "x") ? Folder::kOutside : Folder::kInside;
}

bool ProtectionVerdicts::currently_protected(const storage::TrackedFileFacts& facts) {
  if (facts.deleted || !settings_.onboarding_complete) return false;
  const TextView text(facts.current_path.native());
  const size_t last = [&] {
    for (size_t i = text.size(); i > 0; --i) {
      if (is_separator(text[i - 1])) return i - 1;
    }
    return TextView::npos;
  }();
  const TextView name = last == TextView::npos ? TextView() : text.substr(last + 1);
  // Only a plain name after a folder splits off; network and device paths (two
  // leading separators) and names with a drive or stream colon are judged whole.
  const bool plain = !name.empty() && name != kDot && name != kDotDot &&
                     name.find(':') == TextView::npos &&
                     !(text.size() > 1 && is_separator(text[0]) && is_separator(text[1]));
  if (!plain) return service::currently_protected(facts, settings_, data_root_);
  const TextView folder = text.substr(0, last + 1);
  auto found = folders_.find(folder);
  if (found == folders_.end()) {
    Text key(folder);
    const Folder verdict = judge_folder(key);
    found = folders_.emplace(std::move(key), verdict).first;
  }
  switch (found->second) {
    case Folder::kOutside:
      return false;
    case Folder::kJudgeWhole:
      return service::currently_protected(facts, settings_, data_root_);
    case Folder::kInside:
      break;
  }
  return !engine::is_ignored(default_policy(), fs::path(Text(name)));
}

}  // namespace tidewell::service
