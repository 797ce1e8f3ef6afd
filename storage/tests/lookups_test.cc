/*
 * Checks how the store finds files and versions: by current path, by a path recorded in a version,
 * by file id and by folder. A test first writes rows as plain SQL through the connection that
 * inspect() returns, which lets it choose ids, capture times and malformed values. It then asks
 * through store_ and compares the ids, their order or the failure. Tests of case folding reopen
 * the store with the other setting and rely on the rows staying in place between openings.
 */
#include "tidewell/storage/lookups.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "capture_rows.h"
#include "connection.h"
#include "connection_lookups.h"
#include "store_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::storage::testing {
namespace {

// An absolute path as this system writes it: /d/f is C:\d\f on Windows.
std::string at(std::string_view posix) {
#ifdef _WIN32
  std::string out = "C:";
  for (const char c : posix) out += c == '/' ? '\\' : c;
  return out;
#else
  return std::string(posix);
#endif
}

// kFileA sorts before kFileB as text, which the smallest-id expectation below depends on.
constexpr const char* kFileA = "00000000-0000-4000-8000-00000000000a";
constexpr const char* kFileB = "00000000-0000-4000-8000-00000000000b";

class LookupsTest : public StoreTest {
 protected:
  // Takes one or several statements. A failed ASSERT_TRUE leaves only this helper, so the test
  // itself runs on after recording the failure.
  void sql(const std::string& text) {
    auto db = inspect();
    auto st = db.exec(text);
    ASSERT_TRUE(st) << st.error().chain();
  }
  void add_file(const char* id, const std::string& path, int deleted = 0) {
    sql(std::string("INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES ('") +
        id + "', '" + path + "', " + std::to_string(deleted) + ", '2026-01-01T00:00:00+00:00')");
  }
  // The row is given without column names, so the values must follow the column order of the
  // table. `size` and `modified` are pasted in as SQL text, which is why string values carry their
  // own quotes and a test can pass -1 or 'three'. With `deleted` set, `modified` is ignored and
  // NULL is stored.
  void add_version(const std::string& id, const char* file, const std::string& path,
                   const std::string& captured, int deleted = 0, const std::string& size = "3",
                   const std::string& modified = "'2026-01-01T00:00:00.5+00:00'") {
    sql("INSERT INTO versions VALUES ('" + id + "', '" + file + "', '" + path + "', 'h', " + size +
        ", " + (deleted ? std::string("NULL") : modified) + ", '" + captured + "', " +
        std::to_string(deleted) + ", NULL, NULL, NULL)");
  }
  std::optional<std::string> by_path(const std::string& path) {
    // The lock lives until the helper returns, so a test can call these helpers one after another.
    auto c = store_->lock();
    auto r = find_logical_file_by_path(*c, path);
    EXPECT_TRUE(r) << r.error().chain();
    return *r;
  }
  std::optional<std::string> by_version_path(const std::string& path) {
    auto c = store_->lock();
    auto r = find_logical_file_by_version_path(*c, path);
    EXPECT_TRUE(r);
    return *r;
  }
  // Hands back the result unchecked, because some tests expect the failure.
  Result<std::vector<VersionRecord>> history(const std::string& id) {
    auto c = store_->lock();
    return list_file_versions(*c, id);
  }
  void fold(bool on) {
    StoreOptions options;
    options.fold_case = on;
    open(options);
  }
};

// kFileB goes in before kFileA, so insertion order and id order disagree: "/DATA/report.TXT"
// equals neither text, both rows match once case folds, and kFileA must win by its id.
TEST_F(LookupsTest, CaseInsensitiveFallbackFollowsThePlatformSetting) {
  add_file(kFileB, "/Data/Report.txt");
  add_file(kFileA, "/data/REPORT.txt");
  // The bytes C3 89 are the capital letter and C3 A9 the small one, so the lookup of this file
  // below differs from the row only in the case of a letter beyond ASCII.
  add_file("00000000-0000-4000-8000-00000000000c", "/data/\xc3\x89t\xc3\xa9.txt");  // Été

  fold(true);
  EXPECT_EQ(by_path("/Data/Report.txt"), kFileB);  // the exact text wins
  EXPECT_EQ(by_path("/data/REPORT.txt"), kFileA);
  EXPECT_EQ(by_path("/DATA/report.TXT"), kFileA);                   // smallest id of the variants
  EXPECT_EQ(by_path("/data/\xc3\xa9t\xc3\xa9.txt"), std::nullopt);  // only ASCII folds

  fold(false);
  EXPECT_EQ(by_path("/Data/Report.txt"), kFileB);
  EXPECT_EQ(by_path("/DATA/report.TXT"), std::nullopt);
}

// The lookup by path disregards the deleted flag, while the list of live paths leaves such rows
// out.
TEST_F(LookupsTest, DeletedFilesAreFoundButNotLive) {
  add_file(kFileA, "/a", 1);
  add_file(kFileB, "/b");
  EXPECT_EQ(by_path("/a"), kFileA);
  auto live = list_live_paths(*store_);
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, std::vector<std::filesystem::path>{"/b"});
}

TEST_F(LookupsTest, AMovedFileIsFoundByAPathItOnceHad) {
  add_file(kFileA, "/new");
  add_version("10000000-0000-4000-8000-000000000001", kFileA, "/old", "2026-01-01T00:00:00+00:00");
  // The current-path lookup does not consult version rows; only the lookup by version path finds
  // the former name.
  EXPECT_EQ(by_path("/old"), std::nullopt);
  EXPECT_EQ(by_version_path("/old"), kFileA);
  fold(true);
  EXPECT_EQ(by_version_path("/OLD"), kFileA);
  fold(false);
  EXPECT_EQ(by_version_path("/OLD"), std::nullopt);
}

TEST_F(LookupsTest, AHistoryByPathTriesTheCurrentPathThenTheRecordedOneThenTheShownText) {
  constexpr const char* kFileC = "00000000-0000-4000-8000-00000000000c";
  add_file(kFileA, at("/new"));
  // Only this version was recorded at /old, yet asking for /old must give the whole history of
  // kFileA, including versions recorded elsewhere.
  add_version("10000000-0000-4000-8000-000000000001", kFileA, at("/old"),
              "2026-01-01T00:00:00+00:00");
  add_version("10000000-0000-4000-8000-000000000002", kFileA, at("/new"),
              "2026-01-02T00:00:00+00:00");
  add_file(kFileB, at("/taken"));
  add_version("10000000-0000-4000-8000-000000000003", kFileB, at("/taken"),
              "2026-01-01T00:00:00+00:00");
  // Another file once lived at /taken: the file there now is the one meant.
  add_version("10000000-0000-4000-8000-000000000004", kFileA, at("/taken"),
              "2026-01-03T00:00:00+00:00");
  // A name that is not Unicode text, as the store keeps it and as the page shows
  // it: a byte that is not UTF-8, or on Windows an unpaired surrogate.
#ifdef _WIN32
  const std::filesystem::path odd(L"C:\\dir\\\u00E4\xD800.txt");
  // Three replacement characters are expected for the one surrogate, against one for the stray
  // byte in the other branch.
  const std::string shown = at("/dir/\u00E4\uFFFD\uFFFD\uFFFD.txt");
#else
  const std::filesystem::path odd("/dir/\u00E4\xff.txt");
  const std::string shown = "/dir/\u00E4\uFFFD.txt";
#endif
  sql(std::string("INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES ('") +
      kFileC + "', '" + path_to_store_text(odd) + "', 0, '2026-01-01T00:00:00+00:00')");
  add_version("10000000-0000-4000-8000-000000000005", kFileC, path_to_store_text(odd),
              "2026-01-01T00:00:00+00:00");

  struct Case {
    std::string path;
    std::vector<std::string> versions;
  };
  // /taken is the case that fixes the order of the attempts: kFileA has a later version there
  // (January 3 against January 1), but kFileB has it as its current path and wins. An unknown path
  // gives an empty list, not an error.
  const Case cases[] = {
      {at("/new"),
       {"10000000-0000-4000-8000-000000000004", "10000000-0000-4000-8000-000000000002",
        "10000000-0000-4000-8000-000000000001"}},
      {at("/old"),
       {"10000000-0000-4000-8000-000000000004", "10000000-0000-4000-8000-000000000002",
        "10000000-0000-4000-8000-000000000001"}},
      {at("/taken"), {"10000000-0000-4000-8000-000000000003"}},
      {shown, {"10000000-0000-4000-8000-000000000005"}},
      {at("/nowhere"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto found = list_versions_at_path(*store_, path_from_bytes(c.path));
    ASSERT_TRUE(found) << found.error().chain();
    std::vector<std::string> ids;
    for (const VersionRecord& record : *found) ids.push_back(record.id.to_string());
    EXPECT_EQ(ids, c.versions);
  }
}

TEST_F(LookupsTest, HistoryIsNewestFirstWithMarkersAndTies) {
  add_file(kFileA, "/a");
  add_version("10000000-0000-4000-8000-000000000001", kFileA, "/a", "2026-01-01T00:00:00+00:00");
  add_version("10000000-0000-4000-8000-000000000002", kFileA, "/a", "2026-01-02T00:00:00+00:00");
  add_version("10000000-0000-4000-8000-000000000003", kFileA, "/a", "2026-01-02T00:00:00+00:00");
  add_version("10000000-0000-4000-8000-000000000004", kFileA, "/a", "2026-01-03T00:00:00+00:00", 1);
  // The chunk at position 1 is inserted before the one at position 0, so the expected order c1, c2
  // can come only from the position.
  sql("INSERT INTO chunks VALUES ('c1', 5, 4, 'x'), ('c2', 7, 6, 'x');"
      "INSERT INTO version_chunks VALUES ('10000000-0000-4000-8000-000000000001', 1, 'c2', 7),"
      "('10000000-0000-4000-8000-000000000001', 0, 'c1', 5)");
  auto h = history(kFileA);
  ASSERT_TRUE(h) << h.error().chain();
  ASSERT_EQ(h->size(), 4u);
  EXPECT_EQ((*h)[0].id.to_string(), "10000000-0000-4000-8000-000000000004");
  EXPECT_TRUE((*h)[0].is_deleted);
  EXPECT_FALSE((*h)[0].modified_at.has_value());
  EXPECT_TRUE((*h)[0].chunks.empty());
  EXPECT_EQ((*h)[1].id.to_string(), "10000000-0000-4000-8000-000000000003");  // greater id first
  EXPECT_EQ((*h)[2].id.to_string(), "10000000-0000-4000-8000-000000000002");
  const VersionRecord& oldest = (*h)[3];
  EXPECT_EQ(oldest.chunks, (std::vector<ChunkRef>{{"c1", 5}, {"c2", 7}}));
  EXPECT_EQ(oldest.logical_file_id.to_string(), kFileA);
  // The size comes from the version row: the chunk lengths add up to 5 + 7 = 12, not 3.
  EXPECT_EQ(oldest.file_size, 3u);
  EXPECT_EQ(format_rfc3339(*oldest.modified_at), "2026-01-01T00:00:00.500+00:00");

  auto c = store_->lock();
  auto newest = newest_file_version(*c, kFileA);
  // The first test is for an error, the second for a missing version. The newest row here is the
  // deletion marker, so markers are not skipped.
  ASSERT_TRUE(newest && *newest);
  EXPECT_EQ((*newest)->id, (*h)[0].id);
}

// One unreadable row must not be dropped quietly: the first file has a good version beside one of
// size -1, and its history still fails as a whole.
TEST_F(LookupsTest, AnyBadRowFailsTheWholeHistory) {
  add_file(kFileA, "/a");
  add_version("10000000-0000-4000-8000-000000000001", kFileA, "/a", "2026-01-01T00:00:00+00:00");
  add_version("10000000-0000-4000-8000-000000000002", kFileA, "/a", "2026-01-02T00:00:00+00:00", 0,
              "-1");
  auto h = history(kFileA);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), ErrorKind::kSqlite);

  add_file(kFileB, "/b");
  add_version("not-a-uuid", kFileB, "/b", "2026-01-01T00:00:00+00:00");
  EXPECT_FALSE(history(kFileB));
  // Each bad row is removed before the next goes in, so every failure has a single cause: the id,
  // then the capture time, then the size.
  sql("DELETE FROM versions WHERE logical_file_id = '" + std::string(kFileB) + "'");
  add_version("10000000-0000-4000-8000-000000000009", kFileB, "/b", "yesterday");
  EXPECT_FALSE(history(kFileB));
  sql("DELETE FROM versions WHERE logical_file_id = '" + std::string(kFileB) + "'");
  add_version("10000000-0000-4000-8000-000000000009", kFileB, "/b", "2026-01-01T00:00:00+00:00", 0,
              "'three'");
  EXPECT_FALSE(history(kFileB));  // a size stored as text
}

// No versions is a success with an empty list, distinct from the failures above.
TEST_F(LookupsTest, AFileWithoutVersionsHasAnEmptyHistory) {
  add_file(kFileA, "/a");
  auto h = history(kFileA);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->empty());
}

TEST_F(LookupsTest, LivePathsBelowAFolderTakeItsContentsAndNothingThatSortsBesideThem) {
  // '-' and '.' sort before either system's separator, ']' after both; '0' and
  // '[' lie between Linux's '/' and Windows' '\'.
  const char* const paths[] = {"/d/f",   "/d/sub/g", "/d-x/f", "/d.txt", "/d0/f",
                               "/d[x/f", "/d]x/f",   "/dd/f",  "/D/f"};
  int n = 0;
  for (const char* path : paths) {
    // Counting from 10 keeps the suffix at two digits for the nine paths (10 to 18), so the last
    // group of each id has its twelve digits.
    add_file(("00000000-0000-4000-8000-0000000001" + std::to_string(10 + n++)).c_str(), at(path));
  }
  // Lies below /d and / but is deleted, so no case may list it.
  add_file(kFileA, at("/d/gone"), /*deleted=*/1);

  struct Case {
    const char* folder;
    bool fold_case;
    std::vector<const char*> expected;
  };
  // The order of the results is checked too. It follows the stored text, so the two lists for /
  // differ: '/' sorts before '0', whereas '\' sorts after '[', which moves /d/f and /d/sub/g
  // behind /d[x/f on Windows. /d.txt is a file and has nothing below it, itself included.
  const Case cases[] = {
      {"/d", false, {"/d/f", "/d/sub/g"}},
      {"/d/./", false, {"/d/f", "/d/sub/g"}},  // the same folder, written otherwise
      {"/d.txt", false, {}},
      {"/d/sub", false, {"/d/sub/g"}},
#ifdef _WIN32
      {"/",
       false,
       {"/D/f", "/d-x/f", "/d.txt", "/d0/f", "/d[x/f", "/d/f", "/d/sub/g", "/d]x/f", "/dd/f"}},
#else
      {"/",
       false,
       {"/D/f", "/d-x/f", "/d.txt", "/d/f", "/d/sub/g", "/d0/f", "/d[x/f", "/d]x/f", "/dd/f"}},
#endif
      {"/d", true, {"/D/f", "/d/f", "/d/sub/g"}},  // every spelling where case folds
      {"/DD", true, {"/dd/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + (c.fold_case ? " folding case" : ""));
    // Reopens the store for each case; the rows written once above serve them all.
    fold(c.fold_case);
    auto below = list_live_paths_below(*store_, path_from_bytes(at(c.folder)));
    ASSERT_TRUE(below) << below.error().chain();
    std::vector<fs::path> expected;
    for (const char* path : c.expected) expected.push_back(path_from_bytes(at(path)));
    EXPECT_EQ(*below, expected);
  }
}

}  // namespace
}  // namespace tidewell::storage::testing
