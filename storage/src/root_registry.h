// One shared object per canonical data root in the process, kept while any
// Store of that root holds it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace tidewell::storage {

template <class T>
class RootRegistry {
 public:
  std::shared_ptr<T> get(const std::filesystem::path& canonical_root) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(canonical_root); it != entries_.end()) {
      if (auto shared = it->second.lock()) return shared;
    }
    std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
    auto shared = std::make_shared<T>();
    entries_[canonical_root] = shared;
    return shared;
  }

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::weak_ptr<T>> entries_;
};

}  // namespace tidewell::storage
