// Walking the protected folders the way the recovery rescan and the baseline
// scan both do: a root the ignore policy leaves out is passed over silently, a
// root that cannot be read or is a link fails, a folder is walked without
// following links and without descending into what the policy leaves out, and
// the first walker error of a root fails that root while the walk goes on. Runs
// on the caller's thread and holds no lock.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/engine/ignore_policy.h"
#include "tidewell/platform/file.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

// Which entries the walk collects besides folders (never collected).
enum class WalkedFiles {
  kAnyButFolders,  // every non-folder, non-link entry (a FIFO too)
  kRegularOnly,    // regular files only: FIFOs, sockets and devices are left out silently
};

struct RootWalk {
  // What was found, sorted component by component, without duplicates.
  std::set<fs::path> found;
  // The roots (in the caller's form) walked to the end without any error.
  std::vector<fs::path> clean_roots;
  // "scan {root}: {why}", one per failed root, in root order.
  std::vector<std::string> errors;
  // should_stop answered true; the walk ended there.
  bool interrupted = false;
};

// Walks the roots in order. should_stop is asked before each root (after its
// ignore test) and before each entry; once it answers true the walk ends.
RootWalk walk_roots(const std::vector<fs::path>& roots, const IgnorePolicy& policy,
                    WalkedFiles which, const std::function<bool()>& should_stop);

// A file the walk collects, valid during the visitor's call only.
struct WalkedFile {
  // The root in the caller's form joined with the names below it.
  std::string_view path;
  // normalize_path_for_matching of path, built from the root's form and the
  // names, without a look at the disk: the walk follows no link.
  std::string_view matching_form;
  // The file's own metadata (links not followed); null when it could not be read.
  const platform::FileMetadata* metadata = nullptr;
};
using WalkedFileVisitor = std::function<void(const WalkedFile&)>;

// The same walk, handing each file to on_file as it is met (each root's files
// in path order; overlapping roots hand a file once per root) rather than
// collecting them: found stays empty.
RootWalk walk_roots(const std::vector<fs::path>& roots, const IgnorePolicy& policy,
                    WalkedFiles which, const std::function<bool()>& should_stop,
                    const WalkedFileVisitor& on_file);

}  // namespace tidewell::engine
