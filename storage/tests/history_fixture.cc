/*
 * Builds version histories for tests by inserting rows directly, so a test can choose capture
 * times, deletion markers and chunk lists freely. Files and versions go in through writer_, a
 * connection separate from the store's, while chunks go through the store's own code and so have
 * real objects behind them. A test first adds a file and its chunks, then passes the returned id
 * and references to add_version. The remaining helpers read back which rows are left or hold
 * versions in the store's pin table.
 */
#include "history_fixture.h"

#include <cstdio>
#include <mutex>

#include "chunk_objects.h"
#include "connection.h"
#include "tidewell/storage/objects.h"

namespace tidewell::storage::testing {

namespace {

// The prefix must have eight hex digits to make a valid UUID: "f0000000" and 7 give
// "f0000000-0000-4000-8000-000000000007". Zero padding makes text order follow the numbers.
std::string numbered_id(const char* prefix, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, n);
  return text;
}

// The text is wrapped without escaping, so it must hold no single quote.
std::string sql_text(const std::string& text) { return "'" + text + "'"; }

}  // namespace

void HistoryTest::SetUp() {
  StoreTest::SetUp();
  writer_ = inspect();
}

void HistoryTest::TearDown() {
  // Assigning an empty database lets go of the connection before the base class tears down the
  // store.
  writer_ = sql::Database();
  StoreTest::TearDown();
}

void HistoryTest::exec(const std::string& sql) {
  // A fatal failure here leaves only this function; callers carry on, with the failure recorded.
  auto st = writer_.exec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().chain();
}

std::string HistoryTest::add_file(const std::string& name) {
  const std::string id = numbered_id("f0000000", next_file_++);
  exec("INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES (" + sql_text(id) +
       ", " + sql_text("/files/" + name) + ", 0, '2020-01-01T00:00:00+00:00')");
  return id;
}

// The file size is the sum of the chunk lengths, so chunks of 100 and 50 bytes give 150. A marker
// differs by a null modification time and is_deleted set to 1. Path and file hash are fixed
// fillers.
std::string HistoryTest::add_version(const std::string& file_id, UtcTime captured_at, bool marker,
                                     const std::vector<ChunkRef>& chunks, std::string id) {
  // An id given by the caller is used as it stands and does not advance the counter.
  if (id.empty()) id = numbered_id("00000000", next_version_++);
  uint64_t size = 0;
  for (const ChunkRef& chunk : chunks) size += chunk.original_len;
  const std::string captured = format_rfc3339(captured_at);
  exec(
      "INSERT INTO versions(id, logical_file_id, path, file_hash, file_size, modified_at, "
      "captured_at, is_deleted) VALUES (" +
      sql_text(id) + ", " + sql_text(file_id) + ", '/files/x', 'h', " + std::to_string(size) +
      ", " + (marker ? std::string("NULL") : sql_text(captured)) + ", " + sql_text(captured) +
      ", " + (marker ? "1" : "0") + ")");
  // The position in the list becomes the ordinal, which records the order of the chunks in the
  // file.
  for (size_t ordinal = 0; ordinal < chunks.size(); ++ordinal) {
    exec("INSERT INTO version_chunks VALUES (" + sql_text(id) + ", " + std::to_string(ordinal) +
         ", " + sql_text(chunks[ordinal].hash) + ", " +
         std::to_string(chunks[ordinal].original_len) + ")");
  }
  return id;
}

ChunkRef HistoryTest::add_chunk(const std::vector<uint8_t>& bytes) {
  // The store's connection stays locked for the whole transaction. Declared first, it is released
  // last, after the transaction object is gone.
  auto connection = store_->lock();
  auto tx = sql::Transaction::begin(connection->db, "BEGIN IMMEDIATE");
  EXPECT_TRUE(tx) << tx.error().chain();
  auto ref = put_chunk_object(*store_, *connection, bytes, at("2020-01-01T00:00:00+00:00"));
  EXPECT_TRUE(ref) << ref.error().chain();
  EXPECT_TRUE(tx->commit());
  return ref ? *ref : ChunkRef{};
}

ChunkRef HistoryTest::add_random_chunk(uint64_t seed, size_t size) {
  return add_chunk(random_bytes(size, seed));
}

uint64_t HistoryTest::compressed_len(const ChunkRef& chunk) {
  return static_cast<uint64_t>(
      count("SELECT compressed_len FROM chunks WHERE hash = " + sql_text(chunk.hash)));
}

namespace {

// Rows come back as a set, so tests compare contents without regard to order. A failed step ends
// the loop and returns what was read so far.
std::set<std::string> column_set(sql::Database& db, const char* sql) {
  std::set<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().chain();
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error().chain();
    if (!row || !*row) break;
    out.insert(*stmt->column_text(0));
  }
  return out;
}

}  // namespace

std::set<std::string> HistoryTest::version_ids() {
  return column_set(writer_, "SELECT id FROM versions");
}

std::set<std::string> HistoryTest::logical_file_ids() {
  return column_set(writer_, "SELECT id FROM logical_files");
}

std::set<std::string> HistoryTest::chunk_hashes() {
  return column_set(writer_, "SELECT hash FROM chunks");
}

// Pins are counted: a version pinned twice needs two unpins.
void HistoryTest::pin(const std::string& version_id) {
  PinTable& pins = store_->pin_table();
  std::lock_guard<std::mutex> lock(pins.mutex);
  ++pins.counts[*Uuid::parse(version_id)];
}

void HistoryTest::unpin(const std::string& version_id) {
  PinTable& pins = store_->pin_table();
  std::lock_guard<std::mutex> lock(pins.mutex);
  const auto it = pins.counts.find(*Uuid::parse(version_id));
  // The entry goes when its count reaches zero, so no zero counts stay in the table; unpinning an
  // id without a pin does nothing.
  if (it != pins.counts.end() && --it->second == 0) pins.counts.erase(it);
}

// Text that does not parse fails the test but still returns a default time, so the caller can go
// on.
UtcTime HistoryTest::at(std::string_view rfc3339) {
  auto time = parse_rfc3339(rfc3339);
  EXPECT_TRUE(time) << rfc3339;
  return time ? *time : UtcTime();
}

}  // namespace tidewell::storage::testing
