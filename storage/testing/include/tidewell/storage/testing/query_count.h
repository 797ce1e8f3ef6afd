// Reading a number out of a store's database in a test, through a connection of
// the test's own. Linked only by tests.
#pragma once

#include <cstdint>
#include <string>

#include "sqlite.h"

namespace tidewell::storage::testing {

// The first column of the first row the query gives (a COUNT, a SUM). A query
// that fails, or gives no row, fails the test and gives -1.
int64_t count(sql::Database& db, const std::string& sql);

}  // namespace tidewell::storage::testing
