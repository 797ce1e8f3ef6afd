// What tests compare a work map with: its (key, pending change) pairs in key
// order, printed readably when an expectation fails.
#pragma once

#include <filesystem>
#include <ostream>
#include <utility>
#include <vector>

#include "change.h"
#include "work_map.h"

namespace tidewell::engine {

// Found by gtest through argument-dependent lookup.
inline void PrintTo(const Change& change, std::ostream* out) {
  *out << change_kind_name(change.kind) << "(";
  if (change.kind == ChangeKind::kRenamed) *out << change.from << " -> ";
  *out << change.path << ")";
}

namespace testing_support {

using Entries = std::vector<std::pair<std::filesystem::path, Change>>;

inline Entries entries_of(const WorkMap& map) {
  Entries out;
  for (const auto& [key, item] : map) out.emplace_back(key, item.change);
  return out;
}

}  // namespace testing_support
}  // namespace tidewell::engine
