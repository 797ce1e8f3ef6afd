/*
 * Works out which schema version a database matches by comparing its tables and columns with a
 * built-in list of what each version added. read_schema_shape reads the table names once, then
 * walks the list from oldest to newest, asking for the columns of each listed table it finds. The
 * reported version rises until something is missing; a column missing from a table at that table's
 * first listing is an error instead.
 */
#include "schema_shape.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tidewell::storage {

namespace {

struct TableColumns {
  const char* table;
  std::vector<const char*> columns;
};

// Each schema version's tables, and the columns it added to earlier ones. A
// table listed twice gains the second list's columns in that version.
struct VersionShape {
  int64_t version;
  std::vector<TableColumns> tables;
};

const std::vector<VersionShape>& version_shapes() {
  // Kept oldest first: read_schema_shape takes a table's first entry as the columns it was created
  // with and later entries as additions.
  static const std::vector<VersionShape> shapes = {
      {2,
       {{"logical_files", {"id", "current_path", "deleted", "created_at"}},
        {"chunks", {"hash", "original_len", "compressed_len", "created_at"}},
        {"versions",
         {"id", "logical_file_id", "path", "file_hash", "file_size", "modified_at", "captured_at",
          "is_deleted"}},
        {"version_chunks", {"version_id", "ordinal", "chunk_hash", "original_len"}}}},
      {3, {{"versions", {"permission_bits", "inode", "status_changed_ns"}}}},
      {4,
       {{"store_totals",
         {"id", "chunk_count", "compressed_bytes", "original_bytes", "versions_total",
          "logical_files_total"}}}},
      {5, {{"logical_files", {"version_count", "latest_captured_at", "latest_size"}}}},
  };
  return shapes;
}

// The names a query gives, one per row in its first column; the query's
// first parameter, when given, is bound to that text.
Result<std::set<std::string>> names(sql::Database& db, const char* query,
                                    std::optional<std::string> parameter = std::nullopt) {
  TW_ASSIGN_OR_RETURN(auto stmt, db.prepare(query));
  if (parameter) TW_RETURN_IF_ERROR(stmt.bind_text(1, *parameter));
  std::set<std::string> found;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) return found;
    TW_ASSIGN_OR_RETURN(std::string name, stmt.column_text(0));
    found.insert(std::move(name));
  }
}

Result<std::set<std::string>> table_names(sql::Database& db) {
  // The escaped underscore matches only itself; bare, LIKE would take it for any character and
  // also drop a table named sqliteXtotals.
  return names(db,
               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
               "ESCAPE '\\'");
}

Result<std::set<std::string>> column_names(sql::Database& db, const std::string& table) {
  return names(db, "SELECT name FROM pragma_table_info(?1)", table);
}

}  // namespace

Error schema_not_recognised(const std::string& what) {
  return Error::message("metadata schema not recognised: " + what);
}

Result<SchemaShape> read_schema_shape(sql::Database& db) {
  constexpr const char* kReading = "read metadata schema";
  TW_ASSIGN_OR_RETURN_CTX(const std::set<std::string> tables, table_names(db), kReading);
  SchemaShape shape;
  shape.empty = tables.empty();
  std::set<std::string> earlier;  // tables of the versions before
  // Goes false at the first incomplete version and stays so. With store_totals missing but version
  // 5's columns there, version 4 fails and the result stays 3.
  bool counting = true;
  for (const VersionShape& version : version_shapes()) {
    bool present = true;
    for (const TableColumns& wanted : version.tables) {
      if (!tables.contains(wanted.table)) {
        present = false;
        // earlier is empty only during the first entry, so a missing store_totals lowers the
        // version but is not named here.
        if (earlier.empty() && shape.missing_table.empty()) shape.missing_table = wanted.table;
        continue;
      }
      TW_ASSIGN_OR_RETURN_CTX(const std::set<std::string> columns, column_names(db, wanted.table),
                              kReading);
      for (const char* column : wanted.columns) {
        if (columns.contains(column)) continue;
        // A column a later version added may be missing: the store is older.
        if (earlier.contains(wanted.table)) {
          present = false;
          continue;
        }
        // Reached for store_totals without chunk_count, say, whereas versions without inode only
        // ends the count at 2.
        return fail(schema_not_recognised("table " + std::string(wanted.table) + " has no column " +
                                          column));
      }
    }
    // Added after the whole version is checked, so that its own new tables still count as first
    // listed above.
    for (const TableColumns& wanted : version.tables) earlier.insert(wanted.table);
    counting = counting && present;
    if (counting) shape.version = version.version;
  }
  return shape;
}

}  // namespace tidewell::storage
