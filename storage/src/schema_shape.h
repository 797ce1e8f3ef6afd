// What a metadata database holds, told from its tables and columns rather than
// from its user_version: a store dumped and reloaded by hand (sqlite3's .dump)
// keeps every table and row but reads user_version 0. Only tables and columns
// count, so an index or a table of someone else's does not change the answer.
#pragma once

#include <cstdint>
#include <string>

#include "sqlite.h"
#include "tidewell/common/result.h"

namespace tidewell::storage {

struct SchemaShape {
  // No table at all besides SQLite's own: a database that was just created.
  bool empty = false;
  // The newest schema version whose tables and columns, and those of every
  // version before it, are all present: 2 for the first four tables alone
  // (versions 1 and 2 differ only by indexes); 0 when one of those is missing.
  int64_t version = 0;
  // The first of the first four tables that is missing, if any.
  std::string missing_table;
};

// Reads the tables and columns of the database. Fails with "metadata schema not
// recognised: table {} has no column {}" when a table of the store lacks a
// column it had from its first version on: no version of the store made it.
Result<SchemaShape> read_schema_shape(sql::Database& db);

// "metadata schema not recognised: {what}".
Error schema_not_recognised(const std::string& what);

}  // namespace tidewell::storage
