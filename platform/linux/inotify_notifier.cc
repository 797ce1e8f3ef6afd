#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "add_watch.h"
#include "inotify_errors.h"
#include "notifier_thread.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/notifier.h"
#include "tidewell/platform/walker.h"
#include "watch_requests.h"
#include "watch_tree.h"

namespace tidewell::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Every folder gets the same mask; IN_ONLYDIR and IN_DONT_FOLLOW make the kernel
// refuse a name that is (or was swapped for) a link or a file, so a watch never
// leaves the tree through a link. IN_EXCL_UNLINK: no events for names already
// removed but still open elsewhere.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// One read takes at most this many bytes of queued events (about 2,000 events
// with short names): memory stays fixed however large the burst, and what the
// kernel cannot hold (fs.inotify.max_queued_events) becomes IN_Q_OVERFLOW.
constexpr size_t kReadBufferBytes = 64 * 1024;

// The kernel queues IN_MOVED_FROM and IN_MOVED_TO of one rename back to back,
// but a read can end between them. A folder's old-name half waits this long for
// its partner before the folder counts as moved out of every watched tree.
constexpr auto kMovedOutGrace = std::chrono::milliseconds(200);

bool is_gone(int errno_value) {
  // The folder vanished or was replaced by a link or a file before its watch
  // could be added: the parent's events already tell that story.
  return errno_value == ENOENT || errno_value == ENOTDIR || errno_value == ELOOP;
}

// How a walk that adds watches treats what it finds.
enum class WatchWalk {
  kRoot,       // a root being watched: the watch limit fails the whole watch()
  kNewFolder,  // a folder that appeared: what it holds is reported as created
  kResync,     // after lost events: watches and paths made whole, nothing reported
};

struct WatchWalkResult {
  std::optional<Error> limit;  // kRoot only: the watch limit stopped the walk
  std::vector<int> added;      // watches that did not exist before
  std::vector<int> visited;    // every folder watched by the walk, new or not
};

class InotifyNotifier final : public Notifier {
 public:
  InotifyNotifier(UniqueFd inotify, UniqueFd wake, WatchCallback callback)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), callback_(std::move(callback)) {}

  InotifyNotifier(const InotifyNotifier&) = delete;
  InotifyNotifier& operator=(const InotifyNotifier&) = delete;

  ~InotifyNotifier() override {
    stop_notifier_thread(stop_, thread_, [this] { wake(); });
  }

  Status start() {
    return start_notifier_thread(
        thread_, [this] { run(); }, callback_);
  }

  Status watch(const fs::path& root) override {
    // From inside the callback the thread would wait for itself.
    if (std::this_thread::get_id() == thread_.get_id()) return watch_root(root);
    TW_ASSIGN_OR_RETURN(std::future<Status> done, requests_.submit(root));
    wake();
    return done.get();
  }

 private:
  struct PendingMove {
    int wd = -1;
    Clock::time_point deadline;
  };

  void wake() {
    const uint64_t one = 1;
    // A full counter (never in practice) still leaves the eventfd readable.
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  }

  void run() {
    std::vector<char> buffer(kReadBufferBytes);
    while (!stop_.load(std::memory_order_acquire)) {
      std::array<pollfd, 2> fds{pollfd{wake_.get(), POLLIN, 0}, pollfd{inotify_.get(), POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), poll_timeout_ms()) < 0) {
        if (errno == EINTR) continue;
        deliver(fail(Error::io(errno).context("wait for file-system notifications")));
        break;
      }
      if (fds[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_.get(), &count, sizeof count);
        requests_.serve([this](const fs::path& root) { return watch_root(root); });
      }
      if (fds[1].revents != 0 && !read_events(buffer)) break;
      expire_moves(Clock::now());
      flush_owed();
    }
    if (stop_.load(std::memory_order_acquire)) deliver_last_events(buffer);
    requests_.close();
  }

  int poll_timeout_ms() const {
    if (pending_moves_.empty()) return -1;
    auto earliest = Clock::time_point::max();
    for (const auto& [cookie, move] : pending_moves_) earliest = std::min(earliest, move.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000));
  }

  // A change made just before the stop is still in the kernel's queue: the
  // receiver's last flush can only record it if it is delivered now. The
  // reads are bounded so that a tree that keeps changing cannot hold up the stop.
  void deliver_last_events(std::vector<char>& buffer) {
    constexpr int kMaxReads = 16;
    for (int reads = 0; reads < kMaxReads; ++reads) {
      const auto got = read_events(buffer);
      if (!got || *got == 0) break;
    }
  }

  // The number of bytes read (0 when nothing was waiting), or nothing when
  // inotify can no longer be read: the notifier then stops.
  // Every event read is handled, even once a stop is asked for: the kernel
  // will not hand it out again.
  std::optional<size_t> read_events(std::vector<char>& buffer) {
    const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) return size_t{0};
      deliver(fail(Error::io(errno).context("read file-system notifications")));
      return std::nullopt;
    }
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= static_cast<size_t>(got)) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + offset, sizeof event);
      const char* name = buffer.data() + offset + sizeof(inotify_event);
      // The name is NUL-padded to an alignment boundary within event.len.
      const std::string text = event.len > 0 ? std::string(name, ::strnlen(name, event.len)) : "";
      handle(event, text);
      offset += sizeof(inotify_event) + event.len;
    }
    return static_cast<size_t>(got);
  }

  void handle(const inotify_event& event, const std::string& name) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Whatever happened meanwhile is unknown, folders that appeared included:
      // the watches are made whole again and the receiver rescans.
      resync_owed_ = true;
      rescan_owed_ = true;
      return;
    }
    const int wd = event.wd;
    if (!tree_.contains(wd)) return;  // a watch already dropped
    if ((event.mask & (IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      handle_self(wd, event.mask);
      return;
    }
    // Events about the folder itself (no name) come again, named, from its
    // parent; the root's own attributes concern nobody.
    if (name.empty()) return;
    // A folder moved out and not yet placed again: where its entries now are
    // is unknown, so their events name nothing.
    const auto folder = tree_.path_of(wd);
    if (!folder) return;
    const fs::path path = *folder / name;
    const bool is_folder = (event.mask & IN_ISDIR) != 0;

    if ((event.mask & IN_CREATE) != 0) {
      emit(WatchEventKind::kCreated, path, std::nullopt);
      if (is_folder) watch_new_folder(wd, name);
    } else if ((event.mask & IN_DELETE) != 0) {
      emit(WatchEventKind::kRemoved, path, std::nullopt);
      if (is_folder) {
        if (const auto child = tree_.child(wd, name)) tree_.detach(*child);
      }
    } else if ((event.mask & IN_MOVED_FROM) != 0) {
      if (is_folder) {
        if (const auto child = tree_.child(wd, name)) {
          tree_.detach(*child);
          pending_moves_[event.cookie] = PendingMove{*child, Clock::now() + kMovedOutGrace};
        }
      }
      emit(WatchEventKind::kRenameFrom, path, event.cookie);
    } else if ((event.mask & IN_MOVED_TO) != 0) {
      emit(WatchEventKind::kRenameTo, path, event.cookie);
      if (is_folder) place_moved_folder(wd, name, event.cookie);
    } else if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0) {
      emit(WatchEventKind::kModified, path, std::nullopt);
    }
  }

  // Events about a watched folder itself.
  void handle_self(int wd, uint32_t mask) {
    if ((mask & IN_IGNORED) != 0) {
      // The kernel dropped the watch: the folder was deleted, or its file
      // system unmounted.
      if (tree_.mark_root_lost(wd)) {
        report_root_lost(wd, "the watched folder can no longer be watched (unmounted?)",
                         std::nullopt);
      }
      tree_.forget(wd);
    } else if ((mask & IN_UNMOUNT) != 0) {
      report_unmounted(wd);
      rescan_owed_ = true;
    } else if ((mask & IN_DELETE_SELF) != 0) {
      if (tree_.mark_root_lost(wd)) report_root_lost(wd, "the watched folder was deleted", ENOENT);
    } else if ((mask & IN_MOVE_SELF) != 0) {
      if (tree_.mark_root_lost(wd)) {
        report_root_lost(wd, "the watched folder was moved or renamed", std::nullopt);
        // Its watches would go on reporting under the old path. Inside another
        // watched tree that tree's parent folder keeps following it.
        if (tree_.parent_of(wd) < 0) unwatch(tree_.remove_subtree(wd));
      }
    }
  }

  // The new-name half of a folder's rename: the folder moved within the watched
  // trees keeps its watches, one that came from elsewhere is watched now.
  void place_moved_folder(int parent, const std::string& name, uint32_t cookie) {
    if (const auto pending = pending_moves_.find(cookie); pending != pending_moves_.end()) {
      const int moved = pending->second.wd;
      pending_moves_.erase(pending);
      if (tree_.contains(moved)) {
        tree_.attach(moved, parent, name);
        return;
      }
    }
    watch_new_folder(parent, name);
  }

  // Watches a folder that appeared below parent, then everything inside it, and
  // reports what it already holds: entries made before each watch existed
  // produced no event of their own. Watch before list, so nothing falls between.
  void watch_new_folder(int parent, const std::string& name) {
    const auto parent_path = tree_.path_of(parent);
    if (!parent_path) return;
    const fs::path folder = *parent_path / name;
    const int wd = add_watch(inotify_.get(), folder, kFolderMask);
    if (wd < 0) {
      note_failed_watch(errno, folder);
      return;
    }
    tree_.attach(wd, parent, name);
    watch_below(folder, wd, WatchWalk::kNewFolder);
  }

  // Adds a watch to every folder below folder (watched as wd).
  WatchWalkResult watch_below(const fs::path& folder, int wd, WatchWalk mode) {
    WatchWalkResult result;
    result.visited.push_back(wd);
    // The walk is depth first, so a folder's parent is always in here.
    std::unordered_map<std::string, int> watched{{folder.native(), wd}};
    auto walked = walk_tree(folder, [&](const WalkEntry& entry) {
      if (stop_.load(std::memory_order_acquire)) return WalkAction::kStop;
      if (mode == WatchWalk::kNewFolder) emit(WatchEventKind::kCreated, entry.path(), std::nullopt);
      if (entry.type != FileType::kDirectory) return WalkAction::kContinue;
      const fs::path path = entry.path();
      if (entry.error) {
        // A folder that cannot be opened cannot be watched either.
        const int err =
            entry.error->kind() == ErrorKind::kIo ? entry.error->io_code().value() : EIO;
        note_failed_watch(err, path);
        return WalkAction::kContinue;
      }
      const int child = add_watch(inotify_.get(), path, kFolderMask);
      if (child < 0) {
        const int err = errno;
        if (err == ENOSPC && mode == WatchWalk::kRoot) {
          result.limit = inotify_watch_error(err);
          return WalkAction::kStop;
        }
        note_failed_watch(err, path);
        return WalkAction::kSkip;
      }
      const auto parent = watched.find(path.parent_path().native());
      if (parent == watched.end() || !tree_.contains(parent->second)) {
        // Not reachable through the tree: better unwatched than unnamed.
        if (!tree_.contains(child)) ::inotify_rm_watch(inotify_.get(), child);
        return WalkAction::kSkip;
      }
      if (tree_.attach(child, parent->second, path.filename().native())) {
        result.added.push_back(child);
      }
      result.visited.push_back(child);
      watched.emplace(path.native(), child);
      return WalkAction::kContinue;
    });
    if (!walked && !is_gone(walked.error().io_code().value())) rescan_owed_ = true;
    return result;
  }

  void note_failed_watch(int errno_value, const fs::path& folder) {
    if (is_gone(errno_value)) return;
    rescan_owed_ = true;
    if (errno_value == ENOSPC && !limit_owed_) {
      limit_owed_ = watch_limit_error(folder);
    }
  }

  Status watch_root(const fs::path& root) {
    const int wd = add_watch(inotify_.get(), root, kFolderMask);
    if (wd < 0) return fail(inotify_watch_error(errno));
    // Already watched (inside a watched tree, or watched before): every folder
    // below is watched already; it only becomes a root as well.
    if (!tree_.add_root(wd, root)) return {};
    WatchWalkResult walked = watch_below(root, wd, WatchWalk::kRoot);
    if (walked.limit) {
      // Nothing of this root stays watched; watches of other trees that the
      // walk passed through are theirs and stay.
      walked.added.push_back(wd);
      for (const int added : walked.added) tree_.forget(added);
      unwatch(walked.added);
      return fail(std::move(*walked.limit));
    }
    return {};
  }

  // After lost events: adds the watches that folders made meanwhile lack, puts
  // every watched folder at its present path, and drops the watches of folders
  // that left every watched tree. A root that no longer names its folder is
  // reported as lost.
  void resync() {
    std::unordered_set<int> visited;
    for (const int root : tree_.roots()) {
      if (!tree_.contains(root) || visited.contains(root)) continue;
      const auto path = tree_.path_of(root);
      if (!path) continue;
      const int again = add_watch(inotify_.get(), *path, kFolderMask);
      const int err = errno;
      if (again != root) {
        if (again >= 0 && !tree_.contains(again)) ::inotify_rm_watch(inotify_.get(), again);
        if (tree_.mark_root_lost(root)) {
          report_root_lost(root, "the watched folder was deleted, moved or replaced",
                           again < 0 ? std::optional<int>(err) : std::nullopt);
        }
        continue;  // swept below unless another tree holds it
      }
      const WatchWalkResult walked = watch_below(*path, root, WatchWalk::kResync);
      visited.insert(walked.visited.begin(), walked.visited.end());
      if (stop_.load(std::memory_order_acquire)) return;
    }
    for (const int wd : tree_.all()) {
      if (visited.contains(wd) || !tree_.contains(wd)) continue;
      tree_.forget(wd);
      ::inotify_rm_watch(inotify_.get(), wd);
    }
  }

  void expire_moves(Clock::time_point now) {
    for (auto it = pending_moves_.begin(); it != pending_moves_.end();) {
      if (it->second.deadline > now) {
        ++it;
        continue;
      }
      // No partner: the folder left every watched tree.
      const int wd = it->second.wd;
      if (tree_.contains(wd) && !tree_.path_of(wd)) unwatch(tree_.remove_subtree(wd));
      it = pending_moves_.erase(it);
    }
  }

  // The kernel sends IN_IGNORED for each; the node is gone by then and the
  // event is passed over.
  void unwatch(const std::vector<int>& wds) {
    for (const int wd : wds) ::inotify_rm_watch(inotify_.get(), wd);
  }

  // The volume holding wd was unmounted: every root at or above it has lost
  // what lay there. The kernel sends this for each watch on that volume and
  // then drops them (IN_IGNORED): the root that sat on it is not reported
  // lost a second time.
  void report_unmounted(int wd) {
    WatchEvent event;
    event.kind = WatchEventKind::kOther;
    event.roots_unavailable = true;
    for (const int root : tree_.roots_holding(wd)) {
      if (!tree_.mark_root_unmounted(root)) continue;
      if (const auto path = tree_.path_of(root)) event.paths.push_back(*path);
    }
    if (tree_.is_root(wd)) tree_.mark_root_lost(wd);
    if (!event.paths.empty()) deliver(std::move(event));
  }

  void report_root_lost(int wd, const std::string& what, std::optional<int> errno_value) {
    const fs::path root = tree_.path_of(wd).value_or(fs::path());
    const std::string text = "watch " + root.string() + ": " + what;
    deliver(fail(errno_value ? Error::io(*errno_value).context(text) : Error::message(text)));
  }

  void flush_owed() {
    if (resync_owed_) {
      resync_owed_ = false;
      resync();
    }
    if (limit_owed_) {
      Error error = std::move(*limit_owed_);
      limit_owed_.reset();
      deliver(fail(std::move(error)));
    }
    if (rescan_owed_) {
      rescan_owed_ = false;
      WatchEvent event;
      event.kind = WatchEventKind::kOther;
      event.need_rescan = true;
      deliver(std::move(event));
    }
  }

  void emit(WatchEventKind kind, fs::path path, std::optional<uint32_t> cookie) {
    WatchEvent event;
    event.kind = kind;
    event.paths.push_back(std::move(path));
    if (cookie) event.tracker = *cookie;
    deliver(std::move(event));
  }

  // Also while the notifier stops: the destructor joins this thread, so a
  // callback never runs after it returns.
  void deliver(Result<WatchEvent> result) { callback_(std::move(result)); }

  UniqueFd inotify_;
  UniqueFd wake_;
  WatchCallback callback_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  WatchRequests requests_;

  // Owned by the notifier thread alone.
  WatchTree tree_;
  std::map<uint32_t, PendingMove> pending_moves_;  // by inotify cookie
  bool resync_owed_ = false;
  bool rescan_owed_ = false;
  std::optional<Error> limit_owed_;
};

}  // namespace

Result<std::unique_ptr<Notifier>> make_notifier(WatchCallback callback) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.valid()) return fail(inotify_init_error(errno));
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return fail(Error::io(errno));
  auto notifier =
      std::make_unique<InotifyNotifier>(std::move(inotify), std::move(wake), std::move(callback));
  TW_RETURN_IF_ERROR(notifier->start());
  return std::unique_ptr<Notifier>(std::move(notifier));
}

}  // namespace tidewell::platform
