/*
 * Checks the lists a client sees of tracked files, deleted files and one file's versions, together
 * with the protection verdict and path comparison behind them. Tests of the lists insert rows by
 * SQL where exact times and sizes matter, and go through real captures where history and renames
 * matter. The summary test passes a change token from one call to the next, so its steps depend on
 * their order. The remaining tests need no store: they run tables of paths through the verdict and
 * key functions and pin the JSON text of the rows.
 */
#include "tidewell/service/file_lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "file_support.h"
#include "json_document.h"
#include "record_json.h"
#include "service_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/storage/renames.h"

namespace tidewell::service::testing {
namespace {

using ::testing::IsEmpty;

constexpr const char* kFileA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kFileB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kFileC = "cccccccc-0000-4000-8000-000000000003";

class FileListsTest : public ServiceTest {
 protected:
  // Inserts the file's row directly, with no file on disk and no capture. The path is spliced into
  // the SQL between single quotes, so it must not contain one itself.
  void add_file(const char* id, const fs::path& path, bool deleted) {
    exec(std::string("INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES ('") +
         id + "', '" + path.string() + "', " + (deleted ? "1" : "0") +
         ", '2026-01-01T00:00:00+00:00')");
  }
  // Inserts a version row alone: the hash is a fixed word and no content is stored, so such a
  // version serves for listing and counting but not for restoring. `captured_at` goes in exactly
  // as given, which lets a test choose the order and the precision of the times; `marker` sets the
  // column that makes the row a deletion marker.
  void add_version(const std::string& id, const char* file, const fs::path& path, uint64_t size,
                   const std::string& captured_at, bool marker) {
    exec(
        "INSERT INTO versions(id, logical_file_id, path, file_hash, file_size, modified_at, "
        "captured_at, is_deleted) VALUES ('" +
        id + "', '" + file + "', '" + path.string() + "', 'hash', " + std::to_string(size) +
        ", NULL, '" + captured_at + "', " + (marker ? "1" : "0") + ")");
  }
  // Three files: A with sizes 10, 500, 20 (newest last); B deleted, its newest
  // row a deletion marker; C without versions.
  void stage_three_files() {
    add_file(kFileA, src_ / "a.txt", false);
    add_file(kFileB, src_ / "b.txt", true);
    add_file(kFileC, src_ / "c.txt", false);
    add_version("a0000000-0000-4000-8000-000000000001", kFileA, src_ / "a.txt", 10,
                "2026-03-01T10:00:00+00:00", false);
    add_version("a0000000-0000-4000-8000-000000000002", kFileA, src_ / "a.txt", 500,
                "2026-03-01T11:00:00+00:00", false);
    // The fraction of a second must come back in the list as written, not normalised.
    add_version("a0000000-0000-4000-8000-000000000003", kFileA, src_ / "a.txt", 20,
                "2026-03-01T12:00:00.5+00:00", false);
    add_version("b0000000-0000-4000-8000-000000000001", kFileB, src_ / "b.txt", 7,
                "2026-03-02T10:00:00+00:00", false);
    add_version("b0000000-0000-4000-8000-000000000002", kFileB, src_ / "b.txt", 7,
                "2026-03-02T11:00:00+00:00", true);
  }
  // Rows are compared as text built from ordered JSON, which keeps keys in insertion order, so a
  // changed key order fails a test just as a changed value does.
  static std::string dump(const std::vector<TrackedFileRow>& rows) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const TrackedFileRow& row : rows) array.push_back(tracked_file_row_json(row));
    return array.dump();
  }
};

TEST_F(FileListsTest, AnEmptyStoreListsNothing) {
  auto tracked = list_tracked_files(*state_);
  ASSERT_TRUE(tracked) << tracked.error().chain();
  EXPECT_THAT(*tracked, IsEmpty());
  auto deleted = list_deleted_files(*state_);
  ASSERT_TRUE(deleted) << deleted.error().chain();
  EXPECT_THAT(*deleted, IsEmpty());
}

// The order follows each file's latest capture: B on 2 March at 11:00, then A on 1 March at 12:00,
// then C, which has no capture and comes last with nulls.
TEST_F(FileListsTest, ListsNewestCaptureFirstWithTheSummaryOfEveryRow) {
  stage_three_files();
  auto tracked = list_tracked_files(*state_);
  ASSERT_TRUE(tracked) << tracked.error().chain();
  const std::string a = testing_support::json_text_of(src_ / "a.txt");
  const std::string b = testing_support::json_text_of(src_ / "b.txt");
  const std::string c = testing_support::json_text_of(src_ / "c.txt");
  // B's count of 2 and its latest time both include the deletion marker. A's `latest_size` is 500,
  // the largest of its sizes 10, 500 and 20, and not the 20 of its newest version.
  EXPECT_EQ(dump(*tracked),
            std::string("[") +
                R"({"logical_file_id":"bbbbbbbb-0000-4000-8000-000000000002","current_path":")" +
                b +
                R"(","deleted":true,"currently_protected":false,"version_count":2,)"
                R"("latest_captured_at":"2026-03-02T11:00:00+00:00","latest_size":7},)"
                R"({"logical_file_id":"aaaaaaaa-0000-4000-8000-000000000001","current_path":")" +
                a +
                R"(","deleted":false,"currently_protected":true,"version_count":3,)"
                R"("latest_captured_at":"2026-03-01T12:00:00.5+00:00","latest_size":500},)"
                R"({"logical_file_id":"cccccccc-0000-4000-8000-000000000003","current_path":")" +
                c +
                R"(","deleted":false,"currently_protected":true,"version_count":0,)"
                R"("latest_captured_at":null,"latest_size":null}])");

  // The deleted list holds B alone, and a deleted file is not protected even though its path lies
  // under a protected root.
  auto deleted = list_deleted_files(*state_);
  ASSERT_TRUE(deleted) << deleted.error().chain();
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ((*deleted)[0].logical_file_id, kFileB);
  EXPECT_FALSE((*deleted)[0].currently_protected);
}

TEST_F(FileListsTest, WithOnboardingIncompleteNothingIsProtected) {
  stage_three_files();
  AppSettings settings = state_->settings.current();
  // A and C are protected with the fixture's settings, so this one flag is what turns their
  // verdicts to false.
  settings.onboarding_complete = false;
  set_settings(settings);
  auto tracked = list_tracked_files(*state_);
  ASSERT_TRUE(tracked);
  for (const TrackedFileRow& row : *tracked)
    EXPECT_FALSE(row.currently_protected) << row.current_path;
}

TEST_F(FileListsTest, AColumnOfAnotherTypeFailsTheWholeList) {
  stage_three_files();
  // SQLite lets a single row hold text where numbers are expected, and it ranks text above
  // numbers. The largest of A's sizes 10, 'large' and 20 is therefore the text, which is why the
  // error names the `latest_size` column. One such row fails the call instead of being skipped or
  // read as zero.
  exec("UPDATE versions SET file_size = 'large' WHERE file_size = 500");
  auto tracked = list_tracked_files(*state_);
  ASSERT_FALSE(tracked);
  EXPECT_EQ(tracked.error().outermost(),
            "invalid column type TEXT at index 5 (latest_size), expected INTEGER (database " +
                (state_->data_root / "metadata.sqlite3").string() + ")");
}

TEST_F(FileListsTest, TheSummaryCountsProtectedFilesAndAnswersUnchangedUntilSomethingMoves) {
  stage_three_files();
  // D has the newest capture so far, yet it must not appear in `newest` or in the counts, because
  // its path is not under a protected root.
  add_file("dddddddd-0000-4000-8000-000000000004", "/elsewhere/d.txt", false);
  add_version("d0000000-0000-4000-8000-000000000001", "dddddddd-0000-4000-8000-000000000004",
              "/elsewhere/d.txt", 1, "2026-03-03T10:00:00+00:00", false);
  auto first = summarize_tracked_files(*state_, 1, std::nullopt);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_FALSE(first->unchanged);
  // A and C are protected; B is deleted and D lies outside every root.
  EXPECT_EQ(first->protected_files, 2u);
  // Only versions of protected files count: A's three and C's none. B's two rows and D's one are
  // left out.
  EXPECT_EQ(first->recovery_points, 3u);
  ASSERT_EQ(first->newest.size(), 1u);
  EXPECT_EQ(first->newest[0].logical_file_id, kFileA);
  EXPECT_TRUE(first->newest[0].currently_protected);

  // Handing back a token that still holds gives an answer with the token and the flag alone;
  // counts and rows keep their default values, so a caller has to keep the summary it already has.
  auto again = summarize_tracked_files(*state_, 1, first->change_token);
  ASSERT_TRUE(again) << again.error().chain();
  TrackedFilesSummary unchanged;
  unchanged.change_token = first->change_token;
  unchanged.unchanged = true;
  EXPECT_EQ(*again, unchanged);
  // Another token, or none, builds the summary again.
  auto other = summarize_tracked_files(*state_, 1, "elsewhere-1-2");
  ASSERT_TRUE(other);
  // The comparison covers the token too, so building the summary again without a change must give
  // the same token.
  EXPECT_EQ(*other, *first);

  // A commit to the store moves the token.
  add_version("c0000000-0000-4000-8000-000000000001", kFileC, src_ / "c.txt", 3,
              "2026-03-04T10:00:00+00:00", false);
  auto moved = summarize_tracked_files(*state_, 1, first->change_token);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->unchanged);
  EXPECT_NE(moved->change_token, first->change_token);
  // C's first version raises the count from 3 to 4 and, as the newest capture of a protected file,
  // puts C first.
  EXPECT_EQ(moved->recovery_points, 4u);
  EXPECT_EQ(moved->newest[0].logical_file_id, kFileC);

  // So does a change of what the verdicts read: the settings.
  AppSettings settings = state_->settings.current();
  settings.exclusions = {src_};
  set_settings(settings);
  // The token passed is the one from after the last commit, so the settings are the only
  // difference left to detect. Excluding `src_` removes both A and C.
  auto excluded = summarize_tracked_files(*state_, 1, moved->change_token);
  ASSERT_TRUE(excluded);
  EXPECT_FALSE(excluded->unchanged);
  EXPECT_EQ(excluded->protected_files, 0u);
  EXPECT_THAT(excluded->newest, IsEmpty());
}

TEST(ProtectionVerdictTest, EveryConditionMustHold) {
  const fs::path root = "/home/user/docs";
  // The data root lies inside the protected root, so the table can show that being under a root
  // does not protect the store's own files.
  const fs::path data_root = "/home/user/docs/.local/time-engine";
  AppSettings settings;
  settings.onboarding_complete = true;
  // The matching root stands second, so a check that looked only at the first entry would fail.
  settings.protected_roots = {"/elsewhere", root};
  settings.exclusions = {"/home/user/docs/private"};
  struct Case {
    const char* path;
    bool deleted;
    bool expected;
  };
  // Roots and exclusions match whole path components, not leading text: docs2 is not under docs,
  // and privateer.txt is not under the excluded private. The root itself counts as protected. Some
  // names are refused anywhere below a root: node_modules, Thumbs.db, dot names and the tmp
  // extension, the last also in capitals.
  const Case cases[] = {
      {"/home/user/docs/notes.txt", false, true},
      {"/home/user/docs", false, true},
      {"/home/user/docs/deep/er/notes.txt", false, true},
      {"/home/user/docs/notes.txt", true, false},
      {"/home/user/docs2/notes.txt", false, false},
      // Names are exact on Linux, one in any letter case on Windows.
      {"/home/user/Docs/notes.txt", false, platform::paths_fold_case()},
      {"/home/user/docs/.local/time-engine/metadata.sqlite3", false, false},
      {"/home/user/docs/private/diary.txt", false, false},
      {"/home/user/docs/privateer.txt", false, true},
      {"/home/user/docs/node_modules/x.js", false, false},
      {"/home/user/docs/Thumbs.db", false, false},
      {"/home/user/docs/draft.TMP", false, false},
      {"/home/user/docs/.hidden", false, false},
      {"/somewhere/else.txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    storage::TrackedFileFacts facts;
    facts.current_path = c.path;
    facts.deleted = c.deleted;
    EXPECT_EQ(currently_protected(facts, settings, data_root), c.expected);
  }
  // A path that passed in the table fails once onboarding is incomplete, so that condition is
  // shown on its own.
  settings.onboarding_complete = false;
  storage::TrackedFileFacts facts;
  facts.current_path = "/home/user/docs/notes.txt";
  EXPECT_FALSE(currently_protected(facts, settings, data_root));
}

// Folding is a parameter here, so both behaviours are checked on every platform the test runs on.
TEST(PathCompareKeyTest, FoldsWhereThePlatformFoldsAndDropsVerbatimPrefixes) {
  struct Case {
    const char* path;
    bool fold;
    const char* key;
  };
  // A drive path loses its verbatim prefix, while the UNC form turns back into two leading
  // backslashes, with UNC recognised in either letter case even when folding is off. In the last
  // row the byte FF is not valid UTF-8 and becomes the replacement character, EF BF BD.
  const Case cases[] = {
      {"/Data/Notes.txt", false, "/Data/Notes.txt"},
      {"/Data/Notes.txt", true, "/data/notes.txt"},
      {"/\xC3\x89T\xC3\x89", true, "/\xC3\xA9t\xC3\xA9"},  // full Unicode, not only ASCII
      {"\\\\?\\C:\\Data", true, "c:\\data"},
      {"\\\\?\\UNC\\Server\\Share", true, "\\\\server\\share"},
      {"\\\\?\\unc\\server\\share", false, "\\\\server\\share"},
      {"\\\\?\\C:\\Data", false, "C:\\Data"},
      // No plain form: the prefix stays.
      {"\\\\?\\Volume{1}\\Data", false, "\\\\?\\Volume{1}\\Data"},
      {"/b\xff.txt", false, "/b\xEF\xBF\xBD.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_compare_key(path_from_bytes(c.path), c.fold), c.key);
  }
  // The arguments are the path, the root and whether to fold. The last check shows that a trailing
  // slash still names the root itself.
  EXPECT_TRUE(is_under_protected_root("/data/notes.txt", "/Data", true));
  EXPECT_FALSE(is_under_protected_root("/data/notes.txt", "/Data", false));
  EXPECT_FALSE(is_under_protected_root("/Data2/x.txt", "/Data", true));
  EXPECT_TRUE(is_under_protected_root("/Data/", "/Data", false));
}

TEST_F(FileListsTest, HistoryListsEveryVersionNewestFirstWithDeletionMarkers) {
  const fs::path file = write_file("a.txt", "one");
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "three");
  const storage::VersionRecord v2 = capture(file);
  fs::remove(file);
  // The marker is recorded after the file is gone and adds a third row to the history; the two
  // earlier versions stay.
  ASSERT_TRUE(storage::record_deletion_marker(*store_, file));

  auto history = version_history(*state_, file.string());
  ASSERT_TRUE(history) << history.error().chain();
  ASSERT_EQ(history->size(), 3u);
  EXPECT_TRUE((*history)[0].is_deleted);
  // A deletion marker has no modification time, while a captured version carries the one its
  // record holds.
  EXPECT_EQ((*history)[0].modified_at, std::nullopt);
  EXPECT_EQ((*history)[1].version_id, v2.id.to_string());
  EXPECT_EQ((*history)[1].file_size, 5u);
  EXPECT_EQ((*history)[1].captured_at, format_rfc3339(v2.captured_at));
  EXPECT_EQ((*history)[1].modified_at, format_rfc3339(*v2.modified_at));
  EXPECT_EQ((*history)[2].version_id, v1.id.to_string());
  // The marker shares the file's id and path with the versions before it, which is how one lookup
  // by path returns the three together.
  for (const VersionRow& row : *history) {
    EXPECT_EQ(row.logical_file_id, v1.logical_file_id.to_string());
    EXPECT_EQ(row.path, file.string());
  }
}

TEST_F(FileListsTest, AMovedFilesHistoryIsFoundThroughItsOldPath) {
  const fs::path old_path = write_file("old.txt", "before the move");
  const storage::VersionRecord v1 = capture(old_path);
  const fs::path new_path = src_ / "new.txt";
  fs::rename(old_path, new_path);
  // The file is moved on disk first and the store is told afterwards. This keeps one logical file
  // across both names; the next capture under the new name joins the same history.
  ASSERT_TRUE(storage::rename_tracked_file(*store_, old_path, new_path));
  write_file(new_path, "after the move");
  const storage::VersionRecord v2 = capture(new_path);

  // Either name finds both versions, and each row shows the path its version was captured under,
  // not the file's present one.
  for (const fs::path& asked : {old_path, new_path}) {
    SCOPED_TRACE(asked);
    auto history = version_history(*state_, asked.string());
    ASSERT_TRUE(history) << history.error().chain();
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].version_id, v2.id.to_string());
    EXPECT_EQ((*history)[0].path, new_path.string());
    EXPECT_EQ((*history)[1].version_id, v1.id.to_string());
    EXPECT_EQ((*history)[1].path, old_path.string());
  }
}

TEST_F(FileListsTest, HistoryOfAPathNeverSeenIsEmptyAndAnEscapingPathFails) {
  capture(write_file("a.txt", "one"));
  // The store holds a.txt, so an empty answer is about the path asked for. The last two names
  // differ in bytes but look alike once the invalid byte FF is shown as the replacement character;
  // neither was ever captured.
  for (const fs::path& never : {src_ / "never.txt", src_ / "b\xff.txt", src_ / "b\uFFFD.txt"}) {
    auto none = version_history(*state_, never.string());
    ASSERT_TRUE(none) << none.error().chain();
    EXPECT_THAT(*none, IsEmpty());
  }
  // Going above the root is an error rather than an empty history, so a caller can tell a
  // malformed path from an unknown one.
  auto escaping = version_history(*state_, "/..");
  ASSERT_FALSE(escaping);
  EXPECT_EQ(escaping.error().outermost(), "path escapes filesystem root: /..");
}

TEST(TrackedFileRowsTextTest, IsTheTextOfTheRowsJsonValues) {
  // The rows cover what a hand-built text can get wrong: an empty list, quotes and backslashes,
  // absent optionals, control characters, the largest 64-bit number, multi-byte characters and
  // invalid UTF-8 in several fields. The explicit length 14 is the full length of that literal.
  const std::vector<std::vector<TrackedFileRow>> cases = {
      {},
      {TrackedFileRow{"id", "/a.txt", false, true, 3, "2026-03-01T10:00:00+00:00", 500}},
      {TrackedFileRow{"id-1", "/q\"uote\\back/<b>&amp;.txt", true, false, 0, std::nullopt,
                      std::nullopt},
       TrackedFileRow{"id-2", std::string("/ctl\b\f\n\r\t\x01\x1f\x7f/x", 14), false, false,
                      18446744073709551615u, "t", 18446744073709551615u},
       TrackedFileRow{"id-3", "/caf\xC3\xA9/\xF0\x9F\x93\x84 \xEF\xBF\xBD.txt", false, true, 1,
                      "2026-03-01T10:00:00.123456789+00:00", 0},
       TrackedFileRow{"bad\xFF\xFEid", "/bad\xC3/x", false, true, 1, "t\xFF", 1}},
  };
  for (const auto& rows : cases) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const TrackedFileRow& row : rows) values.push_back(tracked_file_row_json(row));
    // The direct text must equal, byte for byte, what going through JSON values gives, so a new
    // field or a changed escape has to be made in both places.
    EXPECT_EQ(tracked_file_rows_text(rows), json_text(values));
  }
}

TEST(VersionRowJsonTest, KeysInDeclaredOrder) {
  VersionRow row{"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0",
                 "11111111-2222-4333-8444-555555555555",
                 "/home/user/r\xC3\xA9sum\xC3\xA9.txt",
                 18446744073709551615ULL,
                 "2026-03-01T12:00:00.123+00:00",
                 std::nullopt,
                 true};
  // The path line is an ordinary literal because a raw one would keep \xC3 as four characters. The
  // size is the largest unsigned 64-bit value and must print exactly, not as a negative or rounded
  // number.
  EXPECT_EQ(version_row_json(row).dump(),
            R"({"version_id":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0",)"
            R"("logical_file_id":"11111111-2222-4333-8444-555555555555",)"
            "\"path\":\"/home/user/r\xC3\xA9sum\xC3\xA9.txt\","
            R"("file_size":18446744073709551615,"captured_at":"2026-03-01T12:00:00.123+00:00",)"
            R"("modified_at":null,"is_deleted":true})");
  // The same key switches from null to a string once the optional holds a value, and is present in
  // both cases.
  row.modified_at = "2026-03-01T11:59:59+00:00";
  EXPECT_EQ(version_row_json(row)["modified_at"], "2026-03-01T11:59:59+00:00");
}

}  // namespace
}  // namespace tidewell::service::testing
