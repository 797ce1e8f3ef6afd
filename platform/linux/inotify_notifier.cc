#include <poll.h>
#include <pthread.h>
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
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inotify_errors.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/notifier.h"
#include "tidewell/platform/walker.h"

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
// but they can be split across two reads. A folder's old-name half waits this
// long for its partner before the folder counts as moved out of every tree.
constexpr auto kMovedOutGrace = std::chrono::milliseconds(200);

bool is_gone(int errno_value) {
  // The folder vanished or was replaced by a link or a file before its watch
  // could be added: the parent's events already tell that story.
  return errno_value == ENOENT || errno_value == ENOTDIR || errno_value == ELOOP;
}

class InotifyNotifier final : public Notifier {
 public:
  InotifyNotifier(UniqueFd inotify, UniqueFd wake, WatchCallback callback)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), callback_(std::move(callback)) {}

  InotifyNotifier(const InotifyNotifier&) = delete;
  InotifyNotifier& operator=(const InotifyNotifier&) = delete;

  ~InotifyNotifier() override {
    stop_.store(true, std::memory_order_release);
    wake();
    if (thread_.joinable()) thread_.join();
  }

  Status start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return fail(Error::io(e.code()).context("start the change notifier thread"));
    }
    return {};
  }

  Status watch(const fs::path& root) override {
    // From inside the callback the thread would wait for itself.
    if (std::this_thread::get_id() == thread_.get_id()) return watch_root(root);
    std::future<Status> done;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return fail_message("the change notifier has stopped");
      requests_.push_back(Request{root, {}});
      done = requests_.back().done.get_future();
    }
    wake();
    return done.get();
  }

 private:
  struct Request {
    fs::path root;
    std::promise<Status> done;
  };

  // One watched folder. Folders form trees mirroring the watched trees, so a
  // rename re-parents one node and every descendant's path follows.
  struct Node {
    fs::path path;
    int parent = -1;  // -1 for a root that lies in no other watched tree
    std::string name;
    std::map<std::string, int> children;
    bool is_root = false;
    bool root_reported = false;  // its loss was already reported
  };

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
    ::pthread_setname_np(::pthread_self(), "tidewell-notify");
    alignas(inotify_event) std::array<char, kReadBufferBytes> buffer;
    bool inotify_open = true;
    while (!stop_.load(std::memory_order_acquire)) {
      std::array<pollfd, 2> fds{pollfd{wake_.get(), POLLIN, 0},
                                pollfd{inotify_open ? inotify_.get() : -1, POLLIN, 0}};
      const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms());
      if (ready < 0 && errno != EINTR) {
        deliver(fail(Error::io(errno).context("wait for file-system notifications")));
        break;
      }
      if (fds[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_.get(), &count, sizeof count);
        serve_requests();
      }
      if (inotify_open && fds[1].revents != 0) {
        if (!read_events(buffer)) inotify_open = false;
      }
      expire_moves(Clock::now());
      flush_owed();
    }
    std::deque<Request> left;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      left.swap(requests_);
    }
    for (auto& request : left) request.done.set_value(fail_message("the change notifier has stopped"));
  }

  int poll_timeout_ms() const {
    if (pending_moves_.empty()) return -1;
    auto earliest = Clock::time_point::max();
    for (const auto& [cookie, move] : pending_moves_) earliest = std::min(earliest, move.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000));
  }

  void serve_requests() {
    for (;;) {
      Request request;
      {
        std::lock_guard lock(mutex_);
        if (requests_.empty()) return;
        request = std::move(requests_.front());
        requests_.pop_front();
      }
      request.done.set_value(watch_root(request.root));
    }
  }

  // Returns false when inotify can no longer be read.
  bool read_events(std::array<char, kReadBufferBytes>& buffer) {
    const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      deliver(fail(Error::io(errno).context("read file-system notifications")));
      return false;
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
      if (stop_.load(std::memory_order_acquire)) break;
    }
    return true;
  }

  void handle(const inotify_event& event, const std::string& name) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      rescan_owed_ = true;
      return;
    }
    const auto found = nodes_.find(event.wd);
    if (found == nodes_.end()) return;  // a watch already dropped
    // A reference, not the iterator: the callback may add watches (rehashing the
    // map) and references to elements survive that.
    Node& node = found->second;
    if ((event.mask & IN_IGNORED) != 0) {
      if (node.is_root && !node.root_reported) {
        report_root_lost(event.wd, "the watched folder can no longer be watched (unmounted?)",
                         std::nullopt);
      }
      forget(event.wd);
      return;
    }
    if ((event.mask & IN_UNMOUNT) != 0) {
      rescan_owed_ = true;
      return;
    }
    if ((event.mask & IN_DELETE_SELF) != 0) {
      if (node.is_root && !node.root_reported) {
        report_root_lost(event.wd, "the watched folder was deleted", ENOENT);
      }
      return;
    }
    if ((event.mask & IN_MOVE_SELF) != 0) {
      if (node.is_root && !node.root_reported) {
        report_root_lost(event.wd, "the watched folder was moved or renamed", std::nullopt);
        // Its watches would go on reporting under the old path; inside another
        // watched tree the parent keeps following it, so they stay.
        if (nodes_.at(event.wd).parent < 0) drop_tree(event.wd);
      }
      return;
    }
    // Events about the folder itself (no name) come again, named, from its
    // parent; the root's own attributes concern nobody.
    if (name.empty()) return;

    const fs::path path = node.path / name;
    const bool is_folder = (event.mask & IN_ISDIR) != 0;
    if ((event.mask & IN_CREATE) != 0) {
      emit(WatchEventKind::kCreated, path, std::nullopt);
      if (is_folder) watch_new_folder(event.wd, name);
    } else if ((event.mask & IN_DELETE) != 0) {
      emit(WatchEventKind::kRemoved, path, std::nullopt);
      if (is_folder) unlink_child(event.wd, name);
    } else if ((event.mask & IN_MOVED_FROM) != 0) {
      if (is_folder) {
        if (const auto child = node.children.find(name); child != node.children.end()) {
          pending_moves_[event.cookie] = PendingMove{child->second, Clock::now() + kMovedOutGrace};
        }
      }
      emit(WatchEventKind::kRenameFrom, path, event.cookie);
    } else if ((event.mask & IN_MOVED_TO) != 0) {
      emit(WatchEventKind::kRenameTo, path, event.cookie);
      if (is_folder) {
        const auto pending = pending_moves_.find(event.cookie);
        if (pending != pending_moves_.end() && nodes_.contains(pending->second.wd)) {
          attach(pending->second.wd, event.wd, name);
          pending_moves_.erase(pending);
        } else {
          if (pending != pending_moves_.end()) pending_moves_.erase(pending);
          watch_new_folder(event.wd, name);
        }
      }
    } else if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0) {
      emit(WatchEventKind::kModified, path, std::nullopt);
    }
  }

  // Watches a folder that appeared below parent, then everything inside it, and
  // reports what it already holds: entries made before each watch existed
  // produced no event of their own. Watch before list, so nothing falls between.
  void watch_new_folder(int parent, const std::string& name) {
    const fs::path folder = nodes_.at(parent).path / name;
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kFolderMask);
    if (wd < 0) {
      note_failed_watch(errno, folder);
      return;
    }
    attach(wd, parent, name);
    walk_and_watch(folder, wd, /*report=*/true);
  }

  // Adds a watch to every folder below folder (watched as wd). Returns the first
  // watch-limit error, after which the walk stops.
  std::optional<Error> walk_and_watch(const fs::path& folder, int wd, bool report) {
    std::unordered_map<std::string, int> watched{{folder.native(), wd}};
    std::optional<Error> limit;
    auto walked = walk_tree(folder, [&](const WalkEntry& entry) {
      if (stop_.load(std::memory_order_acquire)) return WalkAction::kStop;
      if (report) emit(WatchEventKind::kCreated, entry.path, std::nullopt);
      if (entry.type != FileType::kDirectory || entry.error) return WalkAction::kContinue;
      const int child = ::inotify_add_watch(inotify_.get(), entry.path.c_str(), kFolderMask);
      if (child < 0) {
        const int err = errno;
        if (err == ENOSPC && !report) {
          limit = inotify_watch_error(err);
          return WalkAction::kStop;
        }
        note_failed_watch(err, entry.path);
        return WalkAction::kSkip;
      }
      const auto parent = watched.find(entry.path.parent_path().native());
      if (parent == watched.end() || !nodes_.contains(parent->second)) return WalkAction::kSkip;
      attach(child, parent->second, entry.path.filename().native());
      watched.emplace(entry.path.native(), child);
      return WalkAction::kContinue;
    });
    if (!walked && !walked.error().is_io(ENOENT) && !walked.error().is_io(ENOTDIR)) {
      rescan_owed_ = true;
    }
    return limit;
  }

  void note_failed_watch(int errno_value, const fs::path& folder) {
    if (is_gone(errno_value)) return;
    rescan_owed_ = true;
    if (errno_value == ENOSPC && !limit_owed_) {
      limit_owed_ = inotify_watch_error(errno_value).context("watch " + folder.string());
    }
  }

  Status watch_root(const fs::path& root) {
    const int wd = ::inotify_add_watch(inotify_.get(), root.c_str(), kFolderMask);
    if (wd < 0) return fail(inotify_watch_error(errno));
    if (auto existing = nodes_.find(wd); existing != nodes_.end()) {
      // Already inside a watched tree (or watched before): every folder below is
      // watched already.
      existing->second.is_root = true;
      existing->second.root_reported = false;
      return {};
    }
    Node& node = nodes_[wd];
    node.path = root;
    node.is_root = true;
    if (auto limit = walk_and_watch(root, wd, /*report=*/false)) {
      drop_tree(wd);
      return fail(std::move(*limit));
    }
    return {};
  }

  // Makes wd the child called name of parent, and brings the paths of wd and of
  // every folder below it in line.
  void attach(int wd, int parent, const std::string& name) {
    if (wd == parent) return;
    Node& node = nodes_[wd];
    unlink_from_parent(wd);
    Node& parent_node = nodes_.at(parent);
    if (auto old = parent_node.children.find(name); old != parent_node.children.end()) {
      // A stale entry (its delete not seen yet): that node no longer sits here.
      if (auto stale = nodes_.find(old->second); stale != nodes_.end() && old->second != wd) {
        stale->second.parent = -1;
      }
    }
    parent_node.children[name] = wd;
    node.parent = parent;
    node.name = name;
    node.path = parent_node.path / name;
    std::vector<int> todo{wd};
    while (!todo.empty()) {
      const int at = todo.back();
      todo.pop_back();
      const Node& here = nodes_.at(at);
      for (const auto& [child_name, child] : here.children) {
        auto it = nodes_.find(child);
        if (it == nodes_.end() || it->second.parent != at) continue;
        it->second.path = here.path / child_name;
        todo.push_back(child);
      }
    }
  }

  void unlink_from_parent(int wd) {
    Node& node = nodes_.at(wd);
    if (node.parent < 0) return;
    if (auto parent = nodes_.find(node.parent); parent != nodes_.end()) {
      auto entry = parent->second.children.find(node.name);
      if (entry != parent->second.children.end() && entry->second == wd) {
        parent->second.children.erase(entry);
      }
    }
    node.parent = -1;
  }

  void unlink_child(int parent, const std::string& name) {
    Node& node = nodes_.at(parent);
    auto child = node.children.find(name);
    if (child == node.children.end()) return;
    if (auto it = nodes_.find(child->second); it != nodes_.end()) it->second.parent = -1;
    node.children.erase(child);
  }

  // The kernel has dropped wd (IN_IGNORED).
  void forget(int wd) {
    unlink_from_parent(wd);
    for (const auto& [name, child] : nodes_.at(wd).children) {
      if (auto it = nodes_.find(child); it != nodes_.end() && it->second.parent == wd) {
        it->second.parent = -1;
      }
    }
    nodes_.erase(wd);
  }

  // Stops watching wd and every folder below it.
  void drop_tree(int wd) {
    unlink_from_parent(wd);
    std::vector<int> todo{wd};
    while (!todo.empty()) {
      const int at = todo.back();
      todo.pop_back();
      auto it = nodes_.find(at);
      if (it == nodes_.end()) continue;
      for (const auto& [name, child] : it->second.children) {
        auto c = nodes_.find(child);
        if (c != nodes_.end() && c->second.parent == at) todo.push_back(child);
      }
      // Its IN_IGNORED finds no node any more and is passed over.
      ::inotify_rm_watch(inotify_.get(), at);
      nodes_.erase(it);
    }
  }

  void expire_moves(Clock::time_point now) {
    for (auto it = pending_moves_.begin(); it != pending_moves_.end();) {
      if (it->second.deadline > now) {
        ++it;
        continue;
      }
      // No partner: the folder left every watched tree.
      if (nodes_.contains(it->second.wd)) drop_tree(it->second.wd);
      it = pending_moves_.erase(it);
    }
  }

  void report_root_lost(int wd, const std::string& what, std::optional<int> errno_value) {
    Node& node = nodes_.at(wd);
    node.root_reported = true;
    const std::string text = "watch " + node.path.string() + ": " + what;
    deliver(fail(errno_value ? Error::io(*errno_value).context(text) : Error::message(text)));
  }

  void flush_owed() {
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

  void deliver(Result<WatchEvent> result) {
    if (stop_.load(std::memory_order_acquire)) return;
    callback_(std::move(result));
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  WatchCallback callback_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::mutex mutex_;
  std::deque<Request> requests_;  // guarded by mutex_
  bool finished_ = false;         // guarded by mutex_

  // Owned by the notifier thread alone.
  std::unordered_map<int, Node> nodes_;
  std::map<uint32_t, PendingMove> pending_moves_;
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
