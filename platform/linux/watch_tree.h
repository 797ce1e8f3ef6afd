// The notifier's map from inotify watch descriptors to folder paths. Watched
// folders form trees that mirror the watched folder trees, so a renamed folder
// is one re-parenting and every folder below it follows. Owned and used by the
// notifier's thread alone; no locking.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tidewell::platform {

class WatchTree {
 public:
  bool contains(int wd) const { return nodes_.contains(wd); }
  size_t size() const { return nodes_.size(); }

  // The folder's current path. None for an unknown wd, and for a folder cut off
  // by detach() (moved out of its parent, partner not seen yet): its path is
  // unknown until it is attached again.
  std::optional<std::filesystem::path> path_of(int wd) const;
  // The watched child folder called name of parent, if any.
  std::optional<int> child(int parent, const std::string& name) const;
  // -1 for a top-level root and for a detached folder.
  int parent_of(int wd) const;
  bool is_root(int wd) const;

  // Makes wd a root named by path. A wd already known (a folder inside another
  // watched tree) keeps its place and only becomes a root as well. Returns true
  // when wd was new.
  bool add_root(int wd, const std::filesystem::path& path);
  // Makes wd, new or known, the child called name of parent; its whole subtree
  // takes the new paths. A stale child of that name (its removal not seen yet)
  // is cut off first. Returns true when wd was new.
  bool attach(int wd, int parent, const std::string& name);
  // Cuts wd from its parent; below a root it loses its path until attached.
  void detach(int wd);
  // Forgets wd alone (the kernel dropped its watch); its children are detached.
  void forget(int wd);
  // Forgets wd and every folder below it; returns them, to unwatch.
  std::vector<int> remove_subtree(int wd);

  // Records that the loss of root wd was reported; true the first time.
  bool mark_root_lost(int wd);
  // wd and the folders above it that are roots, nearest first.
  std::vector<int> roots_holding(int wd) const;
  // Records that root wd was reported out of reach with its volume; true the
  // first time.
  bool mark_root_unmounted(int wd);
  std::vector<int> roots() const;
  std::vector<int> all() const;

 private:
  struct Node {
    std::filesystem::path path;
    int parent = -1;
    std::string name;
    std::map<std::string, int> children;
    bool is_root = false;
    bool root_lost = false;
    bool root_unmounted = false;
    bool reachable = false;  // a root, or below one through attached parents
  };

  void unlink_from_parent(int wd);
  // Recomputes path and reachability of everything below wd.
  void refresh_below(int wd);

  std::unordered_map<int, Node> nodes_;
};

}  // namespace tidewell::platform
