/*
 * Keeps one node per watch descriptor in a hash map and links the nodes in both directions: a node
 * holds its parent's descriptor and its own name, and the parent's children map leads back by that
 * name. The full path is stored in the node, so a lookup is cheap and a move costs a walk.
 * Operations that move or cut a folder change the links and the top node first, then call
 * refresh_below() to carry path and reachability down.
 */
#include "watch_tree.h"

#include <utility>

namespace tidewell::platform {

namespace fs = std::filesystem;

std::optional<fs::path> WatchTree::path_of(int wd) const {
  const auto it = nodes_.find(wd);
  if (it == nodes_.end() || !it->second.reachable) return std::nullopt;
  return it->second.path;
}

std::optional<int> WatchTree::child(int parent, const std::string& name) const {
  const auto it = nodes_.find(parent);
  if (it == nodes_.end()) return std::nullopt;
  const auto found = it->second.children.find(name);
  if (found == it->second.children.end()) return std::nullopt;
  return found->second;
}

int WatchTree::parent_of(int wd) const {
  const auto it = nodes_.find(wd);
  return it == nodes_.end() ? -1 : it->second.parent;
}

bool WatchTree::is_root(int wd) const {
  const auto it = nodes_.find(wd);
  return it != nodes_.end() && it->second.is_root;
}

bool WatchTree::add_root(int wd, const fs::path& path) {
  const bool is_new = !nodes_.contains(wd);
  Node& node = nodes_[wd];
  node.is_root = true;
  node.root_lost = false;
  node.reachable = true;
  // A folder that has a parent keeps the path built from it; the given path is taken only at the
  // top of a tree.
  if (node.parent < 0) node.path = path;
  refresh_below(wd);
  return is_new;
}

bool WatchTree::attach(int wd, int parent, const std::string& name) {
  // A folder cannot sit inside itself; such a request comes only from a tree
  // that events lost in an overflow left stale, and the resync that follows
  // every overflow puts the folder right.
  for (int at = parent; at >= 0; at = parent_of(at)) {
    if (at == wd) {
      detach(wd);
      return false;
    }
  }
  const bool is_new = !nodes_.contains(wd);
  // The node must exist before unlink_from_parent(), which looks it up with at().
  nodes_[wd];
  // Runs before the new name and parent are stored, because the old entry is found through the old
  // ones. Moving wd 7 from "a" to "b" erases "a" here and adds "b" below.
  unlink_from_parent(wd);
  // The parent must already be known: at() throws std::out_of_range for any other.
  Node& parent_node = nodes_.at(parent);
  if (auto stale = parent_node.children.find(name);
      stale != parent_node.children.end() && stale->second != wd) {
    // A folder replaced by a rename over it: the old one's removal comes later.
    const int old = stale->second;
    parent_node.children.erase(stale);
    if (auto it = nodes_.find(old); it != nodes_.end()) {
      // The replaced node stays in the map without a parent, so a late event for its descriptor
      // still finds it.
      it->second.parent = -1;
      it->second.reachable = it->second.is_root;
      refresh_below(old);
    }
  }
  parent_node.children[name] = wd;
  Node& node = nodes_.at(wd);
  node.parent = parent;
  node.name = name;
  node.path = parent_node.path / name;
  node.reachable = node.is_root || parent_node.reachable;
  refresh_below(wd);
  return is_new;
}

void WatchTree::detach(int wd) {
  auto it = nodes_.find(wd);
  if (it == nodes_.end()) return;
  unlink_from_parent(wd);
  // The stored path is left in place; path_of() hides it by testing reachable. A folder that is
  // itself a root stays reachable.
  it->second.reachable = it->second.is_root;
  refresh_below(wd);
}

void WatchTree::forget(int wd) {
  auto it = nodes_.find(wd);
  if (it == nodes_.end()) return;
  unlink_from_parent(wd);
  // Taken out before the erase, which destroys the node and its map with it.
  const auto children = std::move(it->second.children);
  nodes_.erase(it);
  for (const auto& [name, child] : children) {
    auto c = nodes_.find(child);
    if (c == nodes_.end() || c->second.parent != wd) continue;
    c->second.parent = -1;
    c->second.reachable = c->second.is_root;
    refresh_below(child);
  }
}

std::vector<int> WatchTree::remove_subtree(int wd) {
  std::vector<int> removed;
  if (!nodes_.contains(wd)) return removed;
  unlink_from_parent(wd);
  std::vector<int> todo{wd};
  while (!todo.empty()) {
    const int at = todo.back();
    todo.pop_back();
    auto it = nodes_.find(at);
    if (it == nodes_.end()) continue;
    // The children are queued before their parent is erased, since the erase frees the map being
    // walked. Roots nested below wd go as well.
    for (const auto& [name, child] : it->second.children) {
      if (auto c = nodes_.find(child); c != nodes_.end() && c->second.parent == at) {
        todo.push_back(child);
      }
    }
    nodes_.erase(it);
    removed.push_back(at);
  }
  return removed;
}

bool WatchTree::mark_root_lost(int wd) {
  auto it = nodes_.find(wd);
  if (it == nodes_.end() || !it->second.is_root || it->second.root_lost) return false;
  // Stays set until add_root() clears it, so a root that is added again can be reported lost
  // again.
  it->second.root_lost = true;
  return true;
}

// The walk starts at wd itself: with root 1 above folder 2 above root 3, asking for 3 gives 3, 1.
std::vector<int> WatchTree::roots_holding(int wd) const {
  std::vector<int> out;
  // Parents never form a cycle: attach() re-parents only what it detached.
  for (auto it = nodes_.find(wd); it != nodes_.end(); it = nodes_.find(it->second.parent)) {
    if (it->second.is_root) out.push_back(it->first);
    if (it->second.parent < 0) break;
  }
  return out;
}

bool WatchTree::mark_root_unmounted(int wd) {
  auto it = nodes_.find(wd);
  if (it == nodes_.end() || !it->second.is_root || it->second.root_unmounted) return false;
  it->second.root_unmounted = true;
  return true;
}

std::vector<int> WatchTree::roots() const {
  std::vector<int> out;
  for (const auto& [wd, node] : nodes_) {
    if (node.is_root) out.push_back(wd);
  }
  return out;
}

std::vector<int> WatchTree::all() const {
  std::vector<int> out;
  out.reserve(nodes_.size());
  for (const auto& [wd, node] : nodes_) out.push_back(wd);
  return out;
}

void WatchTree::unlink_from_parent(int wd) {
  Node& node = nodes_.at(wd);
  if (node.parent < 0) return;
  if (auto parent = nodes_.find(node.parent); parent != nodes_.end()) {
    auto entry = parent->second.children.find(node.name);
    // Erases only an entry that still leads to wd, so another folder under that name keeps its
    // place.
    if (entry != parent->second.children.end() && entry->second == wd) {
      parent->second.children.erase(entry);
    }
  }
  node.parent = -1;
}

// The caller must have set the path and reachability of wd itself, as only its descendants are
// rewritten. After a rename to /a/y, a child "src" gets /a/y/src, and its own children follow from
// that.
void WatchTree::refresh_below(int wd) {
  std::vector<int> todo{wd};
  while (!todo.empty()) {
    const int at = todo.back();
    todo.pop_back();
    const Node& here = nodes_.at(at);
    for (const auto& [name, child] : here.children) {
      auto it = nodes_.find(child);
      if (it == nodes_.end() || it->second.parent != at) continue;
      it->second.path = here.path / name;
      // A nested root stays reachable even when the folder above it is cut off.
      it->second.reachable = it->second.is_root || here.reachable;
      todo.push_back(child);
    }
  }
}

}  // namespace tidewell::platform
