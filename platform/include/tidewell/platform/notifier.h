// The file-system change notifier: recursive watches of folder trees, reported as
// WatchEvents on one callback. A notifier owns one thread ("tidewell-notify") that
// runs the callback; watch() may be called from any thread. Dropping the
// notifier stops and joins that thread: after the destructor returns, the
// callback is never called again. Destroying the notifier from inside its own
// callback is not allowed.
//
// Events carry full paths: the root exactly as given to watch(), joined with the
// names below it; paths follow folders that are renamed or moved within the
// watched trees. Renames come as two halves, kRenameFrom and kRenameTo, linked
// by `tracker` (the inotify cookie); a half whose partner lies outside every
// watched tree comes alone. A folder that appears (created or moved in) is
// watched at once and everything it already holds is reported as kCreated.
// When events were lost (kernel queue overflow, a new folder that could not be
// watched) an event with need_rescan set, kind kOther and no paths, tells the
// receiver to rescan; after an overflow the notifier first brings its own
// watches up to date. Hitting the watch limit on a new folder is also reported
// once as a watcher error, "watch <folder>: <why>".
//
// A watched root that is deleted, moved or renamed is reported once as a
// watcher error (an Error on the callback) and is no longer watched: its old
// path names nothing the notifier can follow, and the receiver treats a
// watcher error as a reason to rescan and to show the degradation. A volume
// that is unmounted under a watched tree (the root's own, or one mounted inside
// it) is reported once per root as an event with roots_unavailable set, before
// anything else about it: what it held is out of reach, not deleted.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "tidewell/common/result.h"
#include "tidewell/platform/watch_event.h"

namespace tidewell::platform {

// Called on the notifier's own thread with one event or one watcher error. It
// must not block: the thread reads no further notifications while it runs, and
// a slow callback turns into a kernel queue overflow (then need_rescan).
using WatchCallback = std::function<void(Result<WatchEvent>)>;

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Watches the folder root and every folder below it, now and as they appear.
  // Links are never followed; a root that is a link or not a folder is refused.
  // Fails with the system error as root (ENOENT, EACCES, ENOTDIR ...); when the
  // inotify watch limit is reached (ENOSPC) the outer message names the limit
  // (fs.inotify.max_user_watches) and the root stays ENOSPC. A failed watch
  // leaves nothing of that root watched. Watching the same root again, or a
  // folder already inside a watched tree, succeeds and adds no watch; the
  // folder then counts as a root too (its loss is reported).
  // Returns once every folder present at the call is watched.
  virtual Status watch(const std::filesystem::path& root) = 0;
};

// Builds a notifier for a callback: the engine takes one so that tests can give
// it the fake of tidewell::platform_testing.
using NotifierFactory = std::function<Result<std::unique_ptr<Notifier>>(WatchCallback)>;

// The platform's notifier (inotify on Linux), its thread started and watching
// nothing yet. Fails with the system error when it cannot be set up (EMFILE is
// the inotify instance limit, fs.inotify.max_user_instances, named in the outer
// message).
Result<std::unique_ptr<Notifier>> make_notifier(WatchCallback callback);

}  // namespace tidewell::platform
