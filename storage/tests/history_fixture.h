// A store whose history tests write directly: logical files and versions at
// chosen capture times, with real chunk objects stored through the store. Rows go
// in through a second connection, as another process would see them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"
#include "store_fixture.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/records.h"

namespace tidewell::storage::testing {

class HistoryTest : public StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs SQL on the second connection; a failure fails the test.
  void exec(const std::string& sql);

  // A logical file at /files/<name>; returns its id.
  std::string add_file(const std::string& name);
  // A version row of the file, a payload unless `marker`, with the chunk list
  // given. Without an explicit id, ids grow with every call, so of two rows with
  // equal capture texts the later one is the newer.
  std::string add_version(const std::string& file_id, UtcTime captured_at, bool marker = false,
                          const std::vector<ChunkRef>& chunks = {}, std::string id = {});
  // Stores a chunk the way capture does (object file and row) and returns it.
  ChunkRef add_chunk(const std::vector<uint8_t>& bytes);
  // A chunk of `size` pseudo-random bytes, distinct for every seed.
  ChunkRef add_random_chunk(uint64_t seed, size_t size = 2000);
  uint64_t compressed_len(const ChunkRef& chunk);

  std::set<std::string> version_ids();
  std::set<std::string> logical_file_ids();
  std::set<std::string> chunk_hashes();

  void pin(const std::string& version_id);
  void unpin(const std::string& version_id);

  static UtcTime at(std::string_view rfc3339);

 private:
  sql::Database writer_;
  int next_file_ = 1;
  int next_version_ = 1;
};

}  // namespace tidewell::storage::testing
