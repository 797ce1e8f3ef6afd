/*
 * Runs a query and reads one integer from it, recording each failure with ADD_FAILURE, which lets
 * the calling test run on.
 */
#include "tidewell/storage/testing/query_count.h"

#include <gtest/gtest.h>

namespace tidewell::storage::testing {

int64_t count(sql::Database& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error().chain();
    return -1;
  }
  auto row = statement->step();
  // A failed step and an empty result differ only in the message.
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": " << (row ? "no row" : row.error().chain());
    return -1;
  }
  auto value = statement->column_int(0);
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().chain();
    return -1;
  }
  return *value;
}

}  // namespace tidewell::storage::testing
