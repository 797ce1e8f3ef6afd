/*
 * Finds files and their versions in the store's database by id, by path or by the text a path was
 * shown as. list_versions_at_path joins most of it: it normalizes the path, tries one lookup after
 * another for a file id, and hands that id to list_file_versions, which builds each record with
 * its chunk list. Functions that take a Connection work within the caller's hold of it, while
 * those that take a Store obtain their own with read(). A path or id that matches nothing gives an
 * empty result, not an error.
 */
#include "tidewell/storage/lookups.h"

#include "capture_rows.h"
#include "chunk_list.h"
#include "connection.h"
#include "connection_lookups.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/paths.h"

namespace tidewell::storage {

// The ordinal column fixes the order of the chunks. An id without chunk rows gives an empty list,
// so a caller cannot tell an unknown version from one that has no chunks.
Result<std::vector<ChunkRef>> read_chunk_list(Connection& connection, std::string_view version_id) {
  TW_ASSIGN_OR_RETURN(auto stmt,
                      connection.db.cached("SELECT chunk_hash, original_len FROM version_chunks "
                                           "WHERE version_id = ?1 ORDER BY ordinal"));
  TW_RETURN_IF_ERROR(stmt->bind_text(1, version_id));
  std::vector<ChunkRef> chunks;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
    if (!row) break;
    ChunkRef ref;
    TW_ASSIGN_OR_RETURN(ref.hash, stmt->column_text(0));
    TW_ASSIGN_OR_RETURN(ref.original_len, stmt->column_u64(1));
    chunks.push_back(std::move(ref));
  }
  return chunks;
}

namespace {

// U+FFFD in UTF-8: how path_display shows a byte that is not UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The id breaks ties between equal capture times, so the order is the same on every read. The text
// must end with its ORDER BY, because newest_file_version appends a LIMIT to it, and
// read_version_row reads these columns by position, so the two change together.
constexpr const char* kVersionColumns =
    "SELECT id, path, file_hash, file_size, modified_at, captured_at, is_deleted, "
    "permission_bits, inode, status_changed_ns FROM versions "
    "WHERE logical_file_id = ?1 ORDER BY captured_at DESC, id DESC";

// Builds the record of the statement's current row (columns of kVersionColumns).
Result<VersionRecord> read_version_row(Connection& connection, const sql::Statement& row,
                                       const Uuid& logical_file_id) {
  // The caller has already stepped the statement onto a row. One column or text that cannot be
  // read or parsed fails the whole record.
  VersionRecord record;
  TW_ASSIGN_OR_RETURN(const std::string id_text, row.column_text(0));
  TW_ASSIGN_OR_RETURN(const auto modified_text, row.column_optional_text(4));
  TW_ASSIGN_OR_RETURN(const std::string captured_text, row.column_text(5));
  TW_ASSIGN_OR_RETURN(const std::string path_text, row.column_text(1));
  record.path = path_from_store_text(path_text);
  TW_ASSIGN_OR_RETURN(record.file_hash, row.column_text(2));
  TW_ASSIGN_OR_RETURN(record.file_size, row.column_u64(3));
  TW_ASSIGN_OR_RETURN(const int64_t is_deleted, row.column_int(6));
  record.is_deleted = is_deleted != 0;
  TW_ASSIGN_OR_RETURN(record.id, Uuid::parse(id_text));
  // Runs a second query while the caller's statement still stands on its row. The id goes in as
  // the stored text, so it matches version_chunks without being formatted again.
  TW_ASSIGN_OR_RETURN(record.chunks, read_chunk_list(connection, id_text));
  record.logical_file_id = logical_file_id;
  if (modified_text) {
    TW_ASSIGN_OR_RETURN(record.modified_at, parse_rfc3339(*modified_text));
  }
  TW_ASSIGN_OR_RETURN(record.captured_at, parse_rfc3339(captured_text));
  TW_ASSIGN_OR_RETURN(const auto permission_bits, row.column_optional_int(7));
  // Keeps the twelve permission bits and drops any file type bits: 0100644 becomes 0644. A null
  // column leaves the field unset, which differs from a mode of 0.
  if (permission_bits) record.permission_bits = static_cast<uint32_t>(*permission_bits & 07777);
  TW_ASSIGN_OR_RETURN(const auto inode, row.column_optional_int(8));
  // SQLite integers are signed, so a negative value stands for the upper half of the unsigned
  // range: -1 becomes 18446744073709551615.
  if (inode) record.inode = static_cast<uint64_t>(*inode);
  TW_ASSIGN_OR_RETURN(record.status_changed_ns, row.column_optional_int(9));
  return record;
}

// Exact match first; where letter case folds, then a NOCASE match.
Result<std::optional<std::string>> two_step_lookup(Connection& connection,
                                                   std::string_view exact_sql,
                                                   std::string_view nocase_sql,
                                                   std::string_view path) {
  {
    // Going first, the exact query makes the row spelt as asked win over one that differs only in
    // letter case. The enclosing block destroys this statement before the second lookup starts.
    TW_ASSIGN_OR_RETURN(auto stmt, connection.db.cached(exact_sql));
    TW_RETURN_IF_ERROR(stmt->bind_text(1, path));
    TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
    if (row) {
      TW_ASSIGN_OR_RETURN(std::string id, stmt->column_text(0));
      return std::optional<std::string>(std::move(id));
    }
  }
  // Where case does not fold, "/a/Readme" and "/a/README" are two files, so a miss is final.
  // NOCASE in SQLite folds ASCII letters only, so names that differ in the case of an accented
  // letter stay apart even in the second step.
  if (!connection.fold_case) return std::optional<std::string>();
  TW_ASSIGN_OR_RETURN(auto stmt, connection.db.cached(nocase_sql));
  TW_RETURN_IF_ERROR(stmt->bind_text(1, path));
  TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
  if (!row) return std::optional<std::string>();
  TW_ASSIGN_OR_RETURN(std::string id, stmt->column_text(0));
  return std::optional<std::string>(std::move(id));
}

}  // namespace

// Newest version first. Each version costs one more query for its chunks, so a long history is far
// dearer than newest_file_version.
Result<std::vector<VersionRecord>> list_file_versions(Connection& connection,
                                                      std::string_view logical_file_id) {
  // The history statement stays prepared only for this call: the chunk-list reads
  // inside the loop use the cache, and a history may be read while another
  // history read is under way in a caller.
  TW_ASSIGN_OR_RETURN(auto stmt, connection.db.prepare(kVersionColumns));
  TW_RETURN_IF_ERROR(stmt.bind_text(1, logical_file_id));
  std::vector<VersionRecord> versions;
  std::optional<Uuid> file_id;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) break;
    // Parsed once, on the first row. An id without versions therefore gives an empty list even
    // when its text is not a valid UUID.
    if (!file_id) {
      TW_ASSIGN_OR_RETURN(file_id, Uuid::parse(logical_file_id));
    }
    TW_ASSIGN_OR_RETURN(VersionRecord record, read_version_row(connection, stmt, *file_id));
    versions.push_back(std::move(record));
  }
  return versions;
}

// Returns the record that list_file_versions would put first, without building the others.
Result<std::optional<VersionRecord>> newest_file_version(Connection& connection,
                                                         std::string_view logical_file_id) {
  TW_ASSIGN_OR_RETURN(auto stmt, connection.db.cached(std::string(kVersionColumns) + " LIMIT 1"));
  TW_RETURN_IF_ERROR(stmt->bind_text(1, logical_file_id));
  TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
  if (!row) return std::optional<VersionRecord>();
  TW_ASSIGN_OR_RETURN(const Uuid file_id, Uuid::parse(logical_file_id));
  TW_ASSIGN_OR_RETURN(VersionRecord record, read_version_row(connection, *stmt, file_id));
  return std::optional<VersionRecord>(std::move(record));
}

// Matches the path a file has now, whether or not it is marked deleted. Several rows can match
// under NOCASE, and the smallest id is then taken so that the answer does not vary.
Result<std::optional<std::string>> find_logical_file_by_path(Connection& connection,
                                                             std::string_view path) {
  return two_step_lookup(
      connection, "SELECT id FROM logical_files WHERE current_path = ?1",
      "SELECT id FROM logical_files WHERE current_path = ?1 COLLATE NOCASE ORDER BY id LIMIT 1",
      path);
}

// Finds a file by a path one of its versions was captured at, so a file that has moved is still
// found under its old path. If file A was last captured there on day 3 and file B on day 5, B is
// returned.
Result<std::optional<std::string>> find_logical_file_by_version_path(Connection& connection,
                                                                     std::string_view path) {
  return two_step_lookup(connection,
                         "SELECT logical_file_id FROM versions WHERE path = ?1 "
                         "ORDER BY captured_at DESC, id DESC LIMIT 1",
                         "SELECT logical_file_id FROM versions WHERE path = ?1 COLLATE NOCASE "
                         "ORDER BY captured_at DESC, id DESC LIMIT 1",
                         path);
}

// U+FFFD cannot be turned back into the byte it replaced, so candidates are narrowed by their
// beginning and then compared in shown form. Different names can be shown alike; the one with the
// latest capture is chosen.
Result<std::optional<std::string>> find_logical_file_by_shown_path(Connection& connection,
                                                                   std::string_view shown) {
  // The shown text up to its first U+FFFD is the name's own bytes, so their
  // store text begins every candidate's: one range of the unique current_path
  // index instead of decoding every path. No UTF-8 text continues with F4 90
  // (beyond U+10FFFF), so the range ends after every text with that beginning.
  const size_t replacement = shown.find(kReplacementCharacter);
  // For "/a/b", U+FFFD, "c" the head is the store text of "/a/b". Without a U+FFFD, find returns
  // npos and substr keeps the whole text.
  const std::string head = path_bytes_to_store_text(shown.substr(0, replacement));
  const std::string past_head = head + "\xF4\x90\x80\x80";
  std::vector<std::string> matches;
  {
    TW_ASSIGN_OR_RETURN(
        auto stmt, connection.db.prepare("SELECT id, current_path FROM logical_files WHERE "
                                         "current_path >= ?1 AND current_path < ?2 ORDER BY id"));
    TW_RETURN_IF_ERROR(stmt.bind_text(1, head));
    TW_RETURN_IF_ERROR(stmt.bind_text(2, past_head));
    for (;;) {
      TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
      if (!row) break;
      TW_ASSIGN_OR_RETURN(const std::string text, stmt.column_text(1));
      // The range fixes only the beginning, and this comparison decides: "/a/bx" shares the head
      // "/a/b" but is shown differently, so it is dropped.
      if (path_display(path_from_store_text(text)) != shown) continue;
      TW_ASSIGN_OR_RETURN(std::string id, stmt.column_text(0));
      matches.push_back(std::move(id));
    }
  }
  std::optional<std::string> best;
  std::string best_captured;
  for (std::string& id : matches) {
    // MAX over no rows is null, which COALESCE replaces with a text that column_text can read, so
    // a file without versions does not end the search with an error.
    TW_ASSIGN_OR_RETURN(auto stmt,
                        connection.db.cached("SELECT COALESCE(MAX(captured_at), '') "
                                             "FROM versions WHERE logical_file_id = ?1"));
    TW_RETURN_IF_ERROR(stmt->bind_text(1, id));
    TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
    if (!row) continue;
    TW_ASSIGN_OR_RETURN(std::string captured, stmt->column_text(0));
    // The store's time text sorts as time does; on a tie the smaller id stays.
    if (best && captured <= best_captured) continue;
    best = std::move(id);
    best_captured = std::move(captured);
  }
  return best;
}

// Each lookup runs only when those before it found nothing, so a file that is at the path now
// takes precedence over one that was there earlier.
Result<std::vector<VersionRecord>> list_versions_at_path(Store& store,
                                                         const std::filesystem::path& path) {
  TW_ASSIGN_OR_RETURN(const std::filesystem::path normalized, normalize_path(path));
  const std::string text = path_to_store_text(normalized);
  // Held until the return, so the id and its history are read under one hold.
  auto connection = store.read();
  TW_ASSIGN_OR_RETURN(auto file_id, find_logical_file_by_path(*connection, text));
  if (!file_id) {
    TW_ASSIGN_OR_RETURN(file_id, find_logical_file_by_version_path(*connection, text));
  }
  // The page names a file whose name is not UTF-8 by the text it was shown.
  const std::string normalized_bytes = path_bytes(normalized);
  // A name that is not UTF-8 is shown with at least one U+FFFD, so text without it can skip this
  // dearer search.
  if (!file_id && normalized_bytes.find(kReplacementCharacter) != std::string::npos) {
    TW_ASSIGN_OR_RETURN(file_id, find_logical_file_by_shown_path(*connection, normalized_bytes));
  }
  if (!file_id) return std::vector<VersionRecord>();
  return list_file_versions(*connection, *file_id);
}

// Files marked deleted are left out. The order is that of the stored text, not of the decoded
// path.
Result<std::vector<std::filesystem::path>> list_live_paths(Store& store) {
  auto connection = store.read();
  TW_ASSIGN_OR_RETURN(auto stmt,
                      connection->db.prepare("SELECT current_path FROM logical_files WHERE "
                                             "deleted = 0 ORDER BY current_path ASC, id ASC"));
  std::vector<std::filesystem::path> paths;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) break;
    TW_ASSIGN_OR_RETURN(const std::string text, stmt.column_text(0));
    paths.push_back(path_from_store_text(text));
  }
  return paths;
}

namespace {

// Folds A to Z whatever the locale and leaves the bytes of multi-byte UTF-8 characters alone, the
// same folding as NOCASE in two_step_lookup.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folding_case(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// No index range covers every spelling of a folder whose letter case folds.
Result<std::vector<std::filesystem::path>> live_paths_below_folding_case(
    Store& store, const std::string& prefix) {
  // Reads every live path and filters in memory, keeping the order of list_live_paths.
  TW_ASSIGN_OR_RETURN(std::vector<std::filesystem::path> live, list_live_paths(store));
  std::vector<std::filesystem::path> below;
  for (std::filesystem::path& path : live) {
    if (starts_with_folding_case(path_bytes(path), prefix)) below.push_back(std::move(path));
  }
  return below;
}

}  // namespace

// Covers files at any depth below the folder, but not an entry at the folder's own path.
Result<std::vector<std::filesystem::path>> list_live_paths_below(
    Store& store, const std::filesystem::path& folder) {
  TW_ASSIGN_OR_RETURN(const std::filesystem::path normalized, normalize_path(folder));
  // The temporary connection is released at the end of this condition, before list_live_paths
  // takes its own.
  if (store.read()->fold_case) {
    std::string folder_bytes = path_bytes(normalized);
    // The closing separator keeps siblings out: without it "/home/doc" would also match
    // "/home/docs/a". A root folder already ends with one and must not get a second.
    if (folder_bytes.empty() || folder_bytes.back() != kPathSeparator) {
      folder_bytes += kPathSeparator;
    }
    return live_paths_below_folding_case(store, folder_bytes);
  }

  std::string prefix = path_to_store_text(normalized);
  if (prefix.empty() || prefix.back() != kPathSeparator) prefix += kPathSeparator;

  // Every text that starts with "<folder>/" sorts at or after it and before
  // "<folder>0", '0' being the character after '/' (on Windows, "<folder>\\"
  // and "<folder>]").
  std::string end = prefix;
  // For "/a/b/" the end is "/a/b0": "/a/b/c" falls inside the range, while "/a/b" sorts before it
  // and "/a/bc" after it.
  end.back() = static_cast<char>(kPathSeparator + 1);
  auto connection = store.read();
  TW_ASSIGN_OR_RETURN(
      auto stmt, connection->db.prepare("SELECT current_path FROM logical_files WHERE deleted = 0 "
                                        "AND current_path >= ?1 AND current_path < ?2 "
                                        "ORDER BY current_path ASC"));
  TW_RETURN_IF_ERROR(stmt.bind_text(1, prefix));
  TW_RETURN_IF_ERROR(stmt.bind_text(2, end));
  std::vector<std::filesystem::path> below;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) return below;
    TW_ASSIGN_OR_RETURN(const std::string text, stmt.column_text(0));
    below.push_back(path_from_store_text(text));
  }
}

}  // namespace tidewell::storage
