/*
 * Reads the whole logical_files table in one pass, decoding each stored path text into a path; the
 * first failing step ends the walk with its error instead of a partial list.
 */
#include "logical_files.h"

#include "connection.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::storage {

Result<std::vector<LogicalFileRow>> list_logical_files(Connection& connection) {
  TW_ASSIGN_OR_RETURN(auto stmt, connection.db.prepare("SELECT id, current_path, deleted FROM "
                                                       "logical_files ORDER BY current_path, id"));
  std::vector<LogicalFileRow> files;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    // The only successful way out; an empty table gives an empty list.
    if (!row) return files;
    LogicalFileRow file;
    TW_ASSIGN_OR_RETURN(file.id, stmt.column_text(0));
    TW_ASSIGN_OR_RETURN(const std::string path, stmt.column_text(1));
    file.current_path = path_from_store_text(path);
    TW_ASSIGN_OR_RETURN(const int64_t deleted, stmt.column_int(2));
    file.deleted = deleted != 0;
    files.push_back(std::move(file));
  }
}

}  // namespace tidewell::storage
