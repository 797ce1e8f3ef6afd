// Reading one versions row by id, for the operations that act on a single stored
// version (restore, pin). Runs inside the caller's hold of the connection lock.
#pragma once

#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// Runs `sql` (one row selected by id = ?1) and hands that row to read. Every
// failure on the way, a missing row included, becomes "version {id} not found"
// over its cause.
template <class Read>
auto read_version_row(Connection& connection, std::string_view sql, const std::string& id_text,
                      Read read) -> decltype(read(std::declval<const sql::Statement&>())) {
  auto row = [&]() -> decltype(read(std::declval<const sql::Statement&>())) {
    TW_ASSIGN_OR_RETURN(auto stmt, connection.db.cached(sql));
    TW_RETURN_IF_ERROR(stmt->bind_text(1, id_text));
    TW_ASSIGN_OR_RETURN(const bool found, stmt->step());
    if (!found) return fail(connection.db.naming_file(Error::message("query returned no rows")));
    return read(*stmt);
  }();
  return with_context(std::move(row), [&] { return "version " + id_text + " not found"; });
}

}  // namespace tidewell::storage
