#include "tidewell/engine/path_matching.h"

#include <optional>
#include <vector>

#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/paths.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::engine {

namespace {

// Root name, root directory and names, without the empty element a trailing
// separator leaves behind.
std::vector<fs::path> components_of(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& c : path) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

bool is_root_component(const fs::path& c) { return c.has_root_directory() || c.has_root_name(); }

// "." dropped; ".." takes back the last name kept, never a root, so "/.." stays
// "/" as the file system resolves it.
std::vector<fs::path> lexical_components(const fs::path& path) {
  std::vector<fs::path> kept;
  for (auto& c : components_of(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!kept.empty() && !is_root_component(kept.back())) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(c));
  }
  return kept;
}

fs::path join(const std::vector<fs::path>& components, size_t count) {
  fs::path out;
  for (size_t i = 0; i < count; ++i) out /= components[i];
  return out;
}

// A link is judged where it lies, never by what it points to: a folder's old
// name made a link to elsewhere a moment after the folder was renamed must
// still count as the protected path it is, so that the rename keeps its
// histories. Only the folders above it are resolved. A path that ends in a
// separator names the folder the link leads to, as the system reads it.
std::optional<fs::path> resolve_link_in_place(const fs::path& path,
                                              const std::vector<fs::path>& lexical,
                                              const fs::path& lexical_form) {
  if (!path.has_filename() || lexical.size() < 2 || is_root_component(lexical.back())) {
    return std::nullopt;
  }
  Result<platform::FileMetadata> metadata = platform::lstat_path(lexical_form);
  if (!metadata || metadata->type != platform::FileType::kSymlink) return std::nullopt;
  auto parent = platform::canonicalize(join(lexical, lexical.size() - 1));
  if (!parent) return std::nullopt;
  return *parent / lexical.back();
}

fs::path resolve(const fs::path& path) {
  const std::vector<fs::path> lexical = lexical_components(path);
  const fs::path lexical_form = join(lexical, lexical.size());
  if (auto in_place = resolve_link_in_place(path, lexical, lexical_form)) return *in_place;
  if (auto canonical = platform::canonicalize(lexical_form)) return *canonical;
  if (!lexical_form.is_absolute()) return lexical_form;
  // Removing names one by one until an ancestor exists keeps a deleted file
  // comparable with the root and exclusions it lived under.
  for (size_t keep = lexical.size(); keep-- > 1;) {
    if (is_root_component(lexical[keep])) break;
    auto ancestor = platform::canonicalize(join(lexical, keep));
    if (!ancestor) continue;
    fs::path out = *ancestor;
    for (size_t i = keep; i < lexical.size(); ++i) out /= lexical[i];
    return out;
  }
  return lexical_form;
}

}  // namespace

fs::path normalize_path_for_matching(const fs::path& path, bool fold_case) {
  // The store's text rather than the shown one: shown text turns every
  // ill-formed byte into the same U+FFFD, so two names differing only there
  // would be one file to the engine. The form is that text as a path's bytes,
  // never the system's narrow encoding of it (which on Windows is not UTF-8).
  const std::string text = storage::path_to_store_text(resolve(path));
  return path_from_bytes(fold_case ? lower_case_text(text) : text);
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  auto q = prefix.begin();
  while (true) {
    while (q != prefix.end() && q->empty()) ++q;
    while (p != path.end() && p->empty()) ++p;
    if (q == prefix.end()) return true;
    if (p == path.end()) return false;
    if (p->native() != q->native()) return false;
    ++p;
    ++q;
  }
}

bool path_components_equal(const fs::path& a, const fs::path& b) {
  return path_starts_with(a, b) && path_starts_with(b, a);
}

size_t path_component_count(const fs::path& path) { return components_of(path).size(); }

}  // namespace tidewell::engine
