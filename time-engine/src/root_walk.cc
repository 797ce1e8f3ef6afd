/*
 * Walks the roots one after another and records each as clean or with an error text, while the
 * files met go either into a set or to a visitor. Both walk_roots overloads drive one Walker,
 * whose result builds up across the roots. An ignored root lands in neither list. Once should_stop
 * answers true, the remaining roots are left out and what was gathered so far is returned with
 * interrupted set.
 */
#include "tidewell/engine/root_walk.h"

#include <optional>
#include <utility>

#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/walker.h"
#include "walk_ignore.h"

namespace tidewell::engine {

namespace {

using platform::FileType;
using platform::WalkAction;
using platform::WalkEntry;

std::string scan_error(const fs::path& root, const std::string& why) {
  return "scan " + path_text(root) + ": " + why;
}

// As a context over the error, so that a system error's place that repeats
// the root is left out of the text.
std::string scan_error(const fs::path& root, Error error) {
  return error.context("scan " + path_text(root)).chain();
}

// Folders and links never count; anything else does under kAnyButFolders, and otherwise only
// regular files.
bool collected(FileType type, WalkedFiles which) {
  if (type == FileType::kDirectory || type == FileType::kSymlink) return false;
  return which == WalkedFiles::kAnyButFolders || type == FileType::kRegular;
}

// Keeps references to the caller's policy and should_stop and a pointer to its visitor, so it must
// not outlive the walk_roots call that built it. take moves the result out and therefore comes
// last.
class Walker {
 public:
  Walker(const IgnorePolicy& policy, WalkedFiles which, const std::function<bool()>& should_stop,
         const WalkedFileVisitor* on_file)
      : policy_(policy), which_(which), should_stop_(should_stop), on_file_(on_file) {}

  // False when should_stop ended the walk.
  bool walk_root(const fs::path& root) {
    WalkIgnore walk_ignore(policy_, root);
    // Returns before the root is read, so an ignored root that is missing or unreadable reports no
    // error.
    if (walk_ignore.root_ignored()) return true;
    if (stopped()) return false;
    Result<platform::FileMetadata> metadata = platform::lstat_path(root);
    if (!metadata) {
      // A failed root still ends in true: false is kept for a stop, so one bad root does not keep
      // the later ones from being walked.
      result_.errors.push_back(scan_error(root, std::move(metadata).error()));
    } else if (metadata->type == FileType::kSymlink) {
      result_.errors.push_back(
          scan_error(root, "symbolic-link/reparse watch roots are not supported"));
    } else if (metadata->type == FileType::kDirectory) {
      return walk_folder(root, walk_ignore);
    } else {
      if (collected(metadata->type, which_)) {
        if (on_file_) {
          const std::string root_bytes = path_bytes(root);
          (*on_file_)(WalkedFile{root_bytes, walk_ignore.form(), &*metadata});
        } else {
          result_.found.insert(root);
        }
      }
      // A root that is a single file is clean even when its type is not collected, since there was
      // nothing below it to miss.
      result_.clean_roots.push_back(root);
    }
    return true;
  }

  RootWalk take() { return std::move(result_); }

 private:
  bool stopped() {
    // Once interrupted is set, should_stop is not asked again, so a later false cannot revive the
    // walk.
    if (!result_.interrupted && should_stop_()) result_.interrupted = true;
    return result_.interrupted;
  }

  // Keeps only the first error, giving one text per root. The walk goes on past a failed entry, so
  // files elsewhere in the folder are still found, but the root no longer counts as clean.
  bool walk_folder(const fs::path& root, WalkIgnore& walk_ignore) {
    std::optional<std::string> first_error;
    const auto visit = [&](const WalkEntry& entry) {
      if (stopped()) return WalkAction::kStop;
      // What the policy leaves out cannot spoil the walk, readable or not.
      if (entry.type == FileType::kSymlink || walk_ignore.ignored(entry)) {
        return WalkAction::kSkip;
      }
      if (entry.error) {
        // The root stays first (the watcher text is per root), then the entry
        // that failed: the user needs to know which subfolder to look at.
        if (!first_error) {
          first_error = scan_error(root, path_text(entry.path()) + ": " + entry.error->chain());
        }
        return WalkAction::kContinue;
      }
      if (!collected(entry.type, which_)) return WalkAction::kContinue;
      if (on_file_) {
        // Null when the entry carries no metadata, so a visitor must check before reading it.
        // form() takes no entry; it is read only after ignored() has run for this one.
        const platform::FileMetadata* metadata = entry.metadata ? &*entry.metadata : nullptr;
        (*on_file_)(WalkedFile{entry.text, walk_ignore.form(), metadata});
      } else {
        result_.found.insert(entry.path());
      }
      return WalkAction::kContinue;
    };
    // Metadata is requested only for a visitor; the set of found files needs nothing but names.
    Status walked = platform::walk_tree(
        root, visit, on_file_ ? platform::WalkReads::kFileMetadata : platform::WalkReads::kNames);
    // Comes before the root is sorted: a folder walked in part is neither clean nor failed, and
    // calling it clean would make its unvisited files look gone.
    if (result_.interrupted) return false;
    // An entry's error wins over the walk's own, as it names the place that failed.
    if (!walked && !first_error) first_error = scan_error(root, std::move(walked).error());
    if (first_error) {
      result_.errors.push_back(std::move(*first_error));
    } else {
      result_.clean_roots.push_back(root);
    }
    return true;
  }

  const IgnorePolicy& policy_;
  WalkedFiles which_;
  const std::function<bool()>& should_stop_;
  const WalkedFileVisitor* on_file_;
  RootWalk result_;
};

}  // namespace

namespace {

RootWalk walk_each_root(const std::vector<fs::path>& roots, Walker walker) {
  for (const fs::path& root : roots) {
    if (!walker.walk_root(root)) break;
  }
  return walker.take();
}

}  // namespace

RootWalk walk_roots(const std::vector<fs::path>& roots, const IgnorePolicy& policy,
                    WalkedFiles which, const std::function<bool()>& should_stop) {
  return walk_each_root(roots, Walker(policy, which, should_stop, nullptr));
}

RootWalk walk_roots(const std::vector<fs::path>& roots, const IgnorePolicy& policy,
                    WalkedFiles which, const std::function<bool()>& should_stop,
                    const WalkedFileVisitor& on_file) {
  return walk_each_root(roots, Walker(policy, which, should_stop, &on_file));
}

}  // namespace tidewell::engine
