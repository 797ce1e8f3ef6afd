/*
 * Lists the live paths strictly below a folder by turning the folder into a text prefix that ends
 * in a slash. A store with exact names is asked for one index range; one that folds case has its
 * whole live list filtered here instead.
 */
#include "tracked_below.h"

#include <string>

#include "connection.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/paths.h"

namespace tidewell::engine {

namespace {

// Only A to Z are folded; the bytes of other UTF-8 characters are compared exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folding_case(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// Where lookups also match paths that differ in letter case, no index range
// covers every spelling: every live path is read and compared.
Result<std::vector<fs::path>> live_paths_below_folding_case(storage::Store& store,
                                                            const std::string& prefix) {
  TW_ASSIGN_OR_RETURN(std::vector<fs::path> live, storage::list_live_paths(store));
  std::vector<fs::path> below;
  for (fs::path& path : live) {
    if (starts_with_folding_case(path.native(), prefix)) below.push_back(std::move(path));
  }
  return below;
}

}  // namespace

Result<std::vector<fs::path>> live_paths_below(storage::Store& store, const fs::path& folder) {
  TW_ASSIGN_OR_RETURN(const fs::path normalized, storage::normalize_path(folder));
  TW_ASSIGN_OR_RETURN(std::string prefix, storage::path_to_utf8(normalized));
  // The slash keeps out the folder itself and its siblings: "/a/b/" matches "/a/b/c" but not
  // "/a/bc". The root already ends in one and gets no second.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';

  bool fold_case = false;
  {
    // The lock is held for this block only, because both ways of reading below take it again
    // themselves.
    auto connection = store.lock();
    fold_case = connection->fold_case;
  }
  if (fold_case) return live_paths_below_folding_case(store, prefix);

  // Every text that starts with "<folder>/" sorts at or after it and before
  // "<folder>0", '0' being the character after '/'.
  std::string end = prefix;
  // For "/a/b" the range runs from "/a/b/" up to but excluding "/a/b0": "/a/b/c" falls inside,
  // while "/a/b.txt" sorts before it, '.' preceding '/'.
  end.back() = static_cast<char>('/' + 1);
  auto connection = store.lock();
  TW_ASSIGN_OR_RETURN(
      auto stmt, connection->db.prepare("SELECT current_path FROM logical_files WHERE deleted = 0 "
                                        "AND current_path >= ?1 AND current_path < ?2 "
                                        "ORDER BY current_path ASC"));
  TW_RETURN_IF_ERROR(stmt.bind_text(1, prefix));
  TW_RETURN_IF_ERROR(stmt.bind_text(2, end));
  std::vector<fs::path> below;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) return below;
    TW_ASSIGN_OR_RETURN(std::string text, stmt.column_text(0));
    below.emplace_back(std::move(text));
  }
}

}  // namespace tidewell::engine
