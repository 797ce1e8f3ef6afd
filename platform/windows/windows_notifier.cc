#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_info.h"
#include "notifier_thread.h"
#include "notify_records.h"
#include "tidewell/platform/notifier.h"
#include "tidewell/platform/walker.h"
#include "unique_handle.h"
#include "watch_requests.h"
#include "wide_text.h"
#include "win32_error.h"

namespace tidewell::platform {

namespace {

// Names, attributes, sizes, write and creation times: what inotify's create,
// delete, move, modify and attribute events say on Linux.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                                FILE_NOTIFY_CHANGE_SECURITY;

// Per watched tree. Memory stays fixed however large the burst: what does not
// fit between two reads becomes ERROR_NOTIFY_ENUM_DIR (a rescan). 64 KiB is
// also the most a read over the network may ask for.
constexpr DWORD kBufferBytes = 64 * 1024;

// The completion key of the packets that wake the thread for a request or the
// stop; every watched tree has a key above it.
constexpr ULONG_PTR kWakeKey = 0;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle follows its folder when the folder is renamed or moved, and a
// folder deleted while watched may say nothing to the handle: each root's path
// is checked this often to still name its folder, besides before every batch
// of changes.
constexpr auto kRootCheckInterval = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

bool is_gone(const Error& error) { return error.io_code() == std::errc::no_such_file_or_directory; }

// Which folder a handle is, independent of its name.
struct FolderId {
  DWORD volume = 0;
  uint64_t index = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

// Opens a folder itself, never what a reparse point leads to, for listing
// changes (overlapped) or only for a look at what it is.
Result<UniqueHandle> open_folder(const fs::path& path, bool overlapped) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT |
                      (overlapped ? FILE_FLAG_OVERLAPPED : 0);
  UniqueHandle handle(::CreateFileW(win32_path(path).c_str(), overlapped ? FILE_LIST_DIRECTORY : 0,
                                    kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle.valid()) return last_error();
  return handle;
}

// The identity of an open folder; a link or a file is refused as the root of
// a watch, as on Linux (ELOOP, ENOTDIR).
Result<FolderId> folder_id(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(Error::io(ELOOP));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(Error::io(ENOTDIR));
  return FolderId{info.dwVolumeSerialNumber,
                  (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The folder's one final path, whatever spelling reached it: how trees are
// found inside one another.
Result<std::wstring> final_path(HANDLE handle) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetFinalPathNameByHandleW(
        handle, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) return last_error();
    if (got < out.size()) {
      out.resize(got);
      return out;
    }
    out.resize(got);
  }
}

// Names on Windows file systems ignore letter case, by the ordinal upper-case
// table the file system itself uses.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         (a.empty() || ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL);
}

// The part of path below folder ("" for the folder itself), or nothing when
// path is not inside folder.
std::optional<std::wstring> relative_below(std::wstring_view path, std::wstring_view folder) {
  while (folder.ends_with(L'\\')) folder.remove_suffix(1);
  if (path.size() < folder.size() || !same_name(path.substr(0, folder.size()), folder)) {
    return std::nullopt;
  }
  if (path.size() == folder.size()) return std::wstring();
  if (path[folder.size()] != L'\\') return std::nullopt;
  return std::wstring(path.substr(folder.size() + 1));
}

// One folder tree watched by one handle and one outstanding read.
struct TreeWatch {
  ULONG_PTR key = 0;
  fs::path root;  // as the caller gave it
  std::wstring final;
  FolderId id;
  UniqueHandle handle;
  OVERLAPPED overlapped{};
  std::unique_ptr<DWORD[]> buffer = std::make_unique<DWORD[]>(kBufferBytes / sizeof(DWORD));
  bool reading = false;
  // Inside a tree watched since: the read is cancelled and the watch ends
  // when its last completion arrives.
  bool retiring = false;
  // The tracker of an old-name half whose new-name half may come next.
  std::optional<uint64_t> open_rename;
};

// A root inside a tree that another handle watches already: it adds no watch,
// only its loss is reported.
struct NestedRoot {
  fs::path root;  // as the caller gave it
  ULONG_PTR owner = 0;
  std::wstring relative;  // below the owner's folder; empty: the same folder
};

class WindowsNotifier final : public Notifier {
 public:
  WindowsNotifier(UniqueHandle port, WatchCallback callback)
      : port_(std::move(port)), callback_(std::move(callback)) {}

  WindowsNotifier(const WindowsNotifier&) = delete;
  WindowsNotifier& operator=(const WindowsNotifier&) = delete;

  ~WindowsNotifier() override {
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
  void wake() { ::PostQueuedCompletionStatus(port_.get(), 0, kWakeKey, nullptr); }

  void run() {
    while (!stop_.load(std::memory_order_acquire)) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok =
          ::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, wait_ms());
      const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
      check_roots_when_due();
      if (overlapped == nullptr) {
        if (code == WAIT_TIMEOUT) {
          flush_owed();
          continue;
        }
        if (!ok) {
          deliver(fail(win32_error(code).context("wait for file-system notifications")));
          break;
        }
        if (key == kWakeKey) {
          requests_.serve([this](const fs::path& root) {
            Status watched = watch_root(root);
            flush_owed();
            return watched;
          });
        }
        continue;
      }
      completed(key, code, bytes);
      flush_owed();
    }
    finish_reads();
    requests_.close();
  }

  // Until the next look at the roots; no timeout while nothing is watched.
  DWORD wait_ms() const {
    if (watches_.empty()) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_root_check_ - Clock::now());
    return static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, 1000));
  }

  void check_roots_when_due() {
    const auto now = Clock::now();
    if (now < next_root_check_) return;
    next_root_check_ = now + kRootCheckInterval;
    for (auto& [key, tree] : watches_) {
      if (!tree->retiring) still_in_place(*tree);
    }
    erase_finished();
  }

  // A change made just before the stop may have completed a read already:
  // the receiver's last flush can only record it if it is delivered now.
  // Then every read still outstanding is cancelled, and its completion awaited,
  // since the system writes into the buffer until then.
  void finish_reads() {
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = ::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, 0);
      if (overlapped == nullptr) break;  // nothing more completed, or only wakes
      completed(key, ok ? ERROR_SUCCESS : ::GetLastError(), bytes);
    }
    for (auto& [key, watch] : watches_) {
      if (watch->reading) ::CancelIoEx(watch->handle.get(), &watch->overlapped);
    }
    while (any_reading()) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = ::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, INFINITE);
      if (overlapped == nullptr) {
        if (!ok) break;  // the port itself failed: nothing more will complete
        continue;
      }
      completed(key, ok ? ERROR_SUCCESS : ::GetLastError(), bytes);
    }
    watches_.clear();
  }

  bool any_reading() const {
    for (const auto& [key, watch] : watches_) {
      if (watch->reading) return true;
    }
    return false;
  }

  Status watch_root(const fs::path& root) {
    // Asked from the callback while the reads are being finished: a new read
    // would never be cancelled.
    if (stop_.load(std::memory_order_acquire)) return fail_message(kNotifierStoppedText);
    TW_ASSIGN_OR_RETURN(UniqueHandle handle, open_folder(root, true));
    TW_ASSIGN_OR_RETURN(const FolderId id, folder_id(handle.get()));
    TW_ASSIGN_OR_RETURN(std::wstring final, final_path(handle.get()));

    for (const auto& [key, tree] : watches_) {
      if (tree->retiring) continue;
      if (auto relative = relative_below(final, tree->final)) {
        // Already watched: the folder only becomes a root as well.
        nested_.push_back(NestedRoot{root, key, std::move(*relative)});
        return {};
      }
    }

    auto tree = std::make_unique<TreeWatch>();
    tree->key = next_key_++;
    tree->root = root;
    tree->final = std::move(final);
    tree->id = id;
    tree->handle = std::move(handle);
    if (::CreateIoCompletionPort(tree->handle.get(), port_.get(), tree->key, 0) == nullptr) {
      return last_error();
    }
    TW_RETURN_IF_ERROR(start_read(*tree));
    const ULONG_PTR key = tree->key;
    watches_.emplace(key, std::move(tree));
    take_in_trees_below(*watches_.at(key));
    return {};
  }

  // Trees watched before, inside the new one, hand their roots to it: one
  // change must not come twice, under two spellings.
  void take_in_trees_below(const TreeWatch& outer) {
    for (auto& [key, tree] : watches_) {
      if (key == outer.key || tree->retiring) continue;
      auto relative = relative_below(tree->final, outer.final);
      if (!relative) continue;
      for (auto& nested : nested_) {
        if (nested.owner != key) continue;
        nested.owner = outer.key;
        nested.relative = nested.relative.empty() ? *relative : *relative + L"\\" + nested.relative;
      }
      nested_.push_back(NestedRoot{tree->root, outer.key, *relative});
      // Erased once its cancelled read completes: the callback may be running
      // for this very tree.
      retire(*tree);
    }
  }

  void retire(TreeWatch& tree) {
    tree.retiring = true;
    if (tree.reading) ::CancelIoEx(tree.handle.get(), &tree.overlapped);
  }

  void erase_finished() {
    std::erase_if(watches_, [](const auto& entry) {
      return entry.second->retiring && !entry.second->reading;
    });
  }

  Status start_read(TreeWatch& tree) {
    tree.overlapped = OVERLAPPED{};
    if (!::ReadDirectoryChangesW(tree.handle.get(), tree.buffer.get(), kBufferBytes, TRUE,
                                 kNotifyFilter, nullptr, &tree.overlapped, nullptr)) {
      return last_error();
    }
    tree.reading = true;
    return {};
  }

  void completed(ULONG_PTR key, DWORD code, DWORD bytes) {
    const auto found = watches_.find(key);
    if (found == watches_.end()) return;
    TreeWatch& tree = *found->second;
    tree.reading = false;
    const bool ending = tree.retiring || stop_.load(std::memory_order_acquire);
    if (code == ERROR_OPERATION_ABORTED) {
      // Cancelled by the stop or a retirement, which expect nothing more.
    } else if (code == ERROR_NOTIFY_ENUM_DIR || (code == ERROR_SUCCESS && bytes == 0)) {
      // More changed than the buffer held: whatever happened is unknown.
      rescan_owed_ = true;
      if (!ending) restart(tree);
    } else if (code != ERROR_SUCCESS) {
      if (!ending) {
        lose_tree(tree, "the watched folder can no longer be watched", win32_error(code));
      }
    } else {
      // Copied out, and the next read started at once, so that changes made
      // while these are handled wait in the system rather than being lost.
      const auto* first = reinterpret_cast<const std::byte*>(tree.buffer.get());
      const std::vector<std::byte> filled(first, first + bytes);
      if (!ending) restart(tree);
      if (still_in_place(tree)) handle_records(tree, parse_notify_records(filled));
    }
    erase_finished();
  }

  void restart(TreeWatch& tree) {
    if (auto started = start_read(tree); !started) {
      lose_tree(tree, "the watched folder can no longer be watched", std::move(started).error());
    }
  }

  // Before a batch of changes is told under the root's path, and every
  // kRootCheckInterval, the path is checked to still name the folder.
  bool still_in_place(TreeWatch& tree) {
    if (tree.retiring) return false;
    auto handle = open_folder(tree.root, false);
    if (!handle) {
      if (is_gone(handle.error())) {
        lose_tree(tree, "the watched folder was deleted", Error::io(ENOENT));
      } else {
        lose_tree(tree, "the watched folder can no longer be watched", std::move(handle).error());
      }
      return false;
    }
    auto id = folder_id(handle->get());
    if (!id || *id != tree.id) {
      lose_tree(tree, "the watched folder was deleted, moved or replaced", std::nullopt);
      return false;
    }
    return true;
  }

  // The tree's root, and every root inside it, are reported lost; its watch ends.
  void lose_tree(TreeWatch& tree, const std::string& what, std::optional<Error> cause) {
    report_root_lost(tree.root, what, cause);
    for (auto it = nested_.begin(); it != nested_.end();) {
      if (it->owner != tree.key) {
        ++it;
        continue;
      }
      if (!it->relative.empty()) report_root_lost(it->root, what, cause);
      it = nested_.erase(it);
    }
    retire(tree);
  }

  // Roots inside the tree at or below a name that was removed or renamed away.
  void lose_nested(const TreeWatch& tree, std::wstring_view name, const std::string& what,
                   bool deleted) {
    for (auto it = nested_.begin(); it != nested_.end();) {
      if (it->owner != tree.key || it->relative.empty() ||
          !relative_below(it->relative, name).has_value()) {
        ++it;
        continue;
      }
      report_root_lost(it->root, what,
                       deleted ? std::optional<Error>(Error::io(ENOENT)) : std::nullopt);
      it = nested_.erase(it);
    }
  }

  void handle_records(TreeWatch& tree, const std::vector<NotifyRecord>& records) {
    for (const NotifyRecord& record : records) {
      const fs::path path = tree.root / fs::path(record.name);
      const std::optional<uint64_t> open_rename = std::exchange(tree.open_rename, std::nullopt);
      switch (record.action) {
        case FILE_ACTION_ADDED:
          emit(WatchEventKind::kCreated, path, std::nullopt);
          report_contents(path);
          break;
        case FILE_ACTION_REMOVED:
          emit(WatchEventKind::kRemoved, path, std::nullopt);
          lose_nested(tree, record.name, "the watched folder was deleted", true);
          break;
        case FILE_ACTION_MODIFIED:
          emit(WatchEventKind::kModified, path, std::nullopt);
          break;
        case FILE_ACTION_RENAMED_OLD_NAME:
          tree.open_rename = ++last_tracker_;
          emit(WatchEventKind::kRenameFrom, path, tree.open_rename);
          lose_nested(tree, record.name, "the watched folder was moved or renamed", false);
          break;
        case FILE_ACTION_RENAMED_NEW_NAME:
          // Without its old-name half it pairs with nothing: a tracker of its own.
          emit(WatchEventKind::kRenameTo, path, open_rename ? *open_rename : ++last_tracker_);
          break;
        default:
          emit(WatchEventKind::kOther, path, std::nullopt);
          break;
      }
    }
  }

  // A folder that appears, made here or moved in from outside every watched
  // tree, is watched with its tree already; what it holds produced no change of
  // its own if it came whole, so it is reported as created.
  void report_contents(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(win32_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return;
    }
    auto walked = walk_tree(path, [&](const WalkEntry& entry) {
      if (stop_.load(std::memory_order_acquire)) return WalkAction::kStop;
      emit(WatchEventKind::kCreated, entry.path(), std::nullopt);
      return WalkAction::kContinue;
    });
    // A folder gone or replaced since its change was told has its own change
    // coming; any other failure leaves its contents unknown.
    if (!walked && !is_gone(walked.error()) && !walked.error().is_io(ENOTDIR) &&
        !walked.error().is_io(ELOOP)) {
      rescan_owed_ = true;
    }
  }

  void report_root_lost(const fs::path& root, const std::string& what,
                        const std::optional<Error>& cause) {
    const std::string text = "watch " + path_message_text(root) + ": " + what;
    deliver(fail(cause ? Error(*cause).context(text) : Error::message(text)));
  }

  void flush_owed() {
    if (rescan_owed_) {
      rescan_owed_ = false;
      WatchEvent event;
      event.kind = WatchEventKind::kOther;
      event.need_rescan = true;
      deliver(std::move(event));
    }
  }

  void emit(WatchEventKind kind, fs::path path, std::optional<uint64_t> tracker) {
    WatchEvent event;
    event.kind = kind;
    event.paths.push_back(std::move(path));
    event.tracker = tracker;
    deliver(std::move(event));
  }

  // Also while the notifier stops: the destructor joins this thread, so a
  // callback never runs after it returns.
  void deliver(Result<WatchEvent> result) { callback_(std::move(result)); }

  UniqueHandle port_;
  WatchCallback callback_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  WatchRequests requests_;

  // Owned by the notifier thread alone.
  std::map<ULONG_PTR, std::unique_ptr<TreeWatch>> watches_;
  std::vector<NestedRoot> nested_;
  ULONG_PTR next_key_ = kWakeKey + 1;
  uint64_t last_tracker_ = 0;
  Clock::time_point next_root_check_ = Clock::now() + kRootCheckInterval;
  bool rescan_owed_ = false;
};

}  // namespace

Result<std::unique_ptr<Notifier>> make_notifier(WatchCallback callback) {
  UniqueHandle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!port.valid()) return last_error();
  auto notifier = std::make_unique<WindowsNotifier>(std::move(port), std::move(callback));
  TW_RETURN_IF_ERROR(notifier->start());
  return std::unique_ptr<Notifier>(std::move(notifier));
}

}  // namespace tidewell::platform
