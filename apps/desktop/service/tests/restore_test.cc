/*
 * Runs version restores, restores as a copy and the reversible-restore check against a real store
 * and real folders, and compares the disk, the versions table, the pins and the log with what each
 * outcome must leave. A typical test captures a file to get a version record, changes or removes
 * the file, restores it and then looks at both the folder and the history. Races are staged by
 * file hooks that act inside the restore call, so they have to be installed before it. Failures
 * come from a damaged or deleted object, a trigger on the versions table, a small quota or
 * invented volume figures, set after the first capture so that this capture still succeeds.
 */
#include "tidewell/service/restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "connection_lookups.h"
#include "file_support.h"
#include "service_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/common/uuid.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/pins.h"
#include "tidewell/storage/renames.h"
#include "tidewell/storage/stats.h"

namespace tidewell::service::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A name holding what no text can: a byte outside UTF-8 on Linux, an unpaired
// surrogate on Windows.
fs::path with_broken_character(std::string_view before, std::string_view after) {
#ifdef _WIN32
  // The parts are joined as native wide strings, so no conversion can reject or replace the lone
  // surrogate on its way into the path.
  return fs::path(path_from_bytes(before).native() + wchar_t{0xD800} +
                  path_from_bytes(after).native());
#else
  // The byte FF occurs in no UTF-8 sequence, so the name stays invalid whatever before and after
  // hold.
  return fs::path(std::string(before) + "\xff" + std::string(after));
#endif
}

// Whether name is "{stem} (restored {UUID}).bak" with a version 4 UUID written
// in lower case, as the last-resort copy names are.
bool is_fallback_copy_name(const std::string& name, const std::string& stem) {
  // For the stem "report" the lead is 17 characters and the tail 5, so with the 36 of the UUID the
  // whole name must be 58 long.
  const std::string lead = stem + " (restored ";
  const std::string tail = ").bak";
  // With the exact length settled first, lead and tail cannot overlap and the 36 characters cut
  // out below are exactly what lies between them.
  if (name.size() != lead.size() + 36 + tail.size()) return false;
  if (!name.starts_with(lead) || !name.ends_with(tail)) return false;
  const std::string id = name.substr(lead.size(), 36);
  auto parsed = Uuid::parse(id);
  // Parsing and printing again must give the same text, which rules out upper case and other
  // spellings. In the 36 characters, index 14 is the version digit and index 19 the variant digit,
  // which is 8, 9, a or b for a random UUID.
  return parsed && parsed->to_string() == id && id[14] == '4' &&
         std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// The hooks use this prefix to act on the restore's own temporary file and to let other exclusive
// creations pass.
bool is_restore_temporary(const fs::path& path) {
  return path.filename().string().starts_with(".tidewell-restore-");
}

// Adds the lookups the tests share: a restore that starts from a captured record, and the version
// count, pin state and mode bits that are compared afterwards.
class RestoreTest : public ServiceTest {
 protected:
  // Id and destination are handed over as text, so parsing the id is part of every restore made
  // through this helper.
  Status restore(const storage::VersionRecord& v, const fs::path& destination, bool preserve) {
    return restore_version(*state_, v.id.to_string(), destination.string(), preserve);
  }
  // Counts rows by stored path. A deletion marker is a row of the same table and would be counted
  // too. The path is normalized first because the comparison is on the text.
  uint64_t versions_of(const fs::path& path) {
    return static_cast<uint64_t>(count("SELECT COUNT(*) FROM versions WHERE path = '" +
                                       path_bytes(path.lexically_normal()) + "'"));
  }
  bool pinned(const storage::VersionRecord& v) { return storage::is_version_pinned(*store_, v.id); }
  // The mask drops all but the permission bits, so the result can be compared with an octal mode
  // such as 0600.
  uint32_t mode_of(const fs::path& path) {
    return static_cast<uint32_t>(fs::status(path).permissions() & fs::perms::mask);
  }
};

TEST_F(RestoreTest, RestoresAVersionByteForByteAndKeepsBothStatesInTheHistory) {
  // The extra 17 bytes keep the length from being a whole number of MiB, so losing a short last
  // piece would change the result.
  const auto original = random_bytes(3 * 1024 * 1024 + 17, 1);
  const fs::path file = write_file("docs/big.bin", original);
  const storage::VersionRecord v1 = capture(file);
  write_file(file, random_bytes(1024 * 1024, 2));
#ifndef _WIN32
  // Taken before the restore, which replaces these bytes; afterwards only the history can still
  // show them.
  const std::string edited_hash = b3sum(file);
#endif

  auto restored = restore(v1, file, true);
  ASSERT_TRUE(restored) << restored.error().chain();

#ifdef _WIN32
  // No b3sum here: the bytes themselves are the oracle.
  EXPECT_EQ(read_text(file), std::string(original.begin(), original.end()));
  // Size is enough to find the edited state: it has 1,048,576 bytes, while the original and the
  // restored state have 3,145,745.
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions WHERE file_size = " + std::to_string(1024 * 1024)),
            1);
#else
  EXPECT_EQ(b3sum(file), v1.file_hash);
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions WHERE file_hash = '" + edited_hash + "'"), 1);
#endif
  // A pin held for the length of the restore must not outlive it.
  EXPECT_FALSE(pinned(v1));
  // The edited state was kept before the restore, the restored state after it.
  EXPECT_EQ(versions_of(file), 3u);
  // The listing also shows that no temporary file was left beside the destination.
  EXPECT_THAT(names_in(file.parent_path()), ElementsAre("big.bin"));
}

TEST_F(RestoreTest, CurrentContentEqualToTheLatestVersionAddsNoVersionForIt) {
  const fs::path file = write_file("a.txt", "first");
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "second");
  // This capture makes the file on disk equal to its latest version, so the restore has nothing
  // new to preserve. A needless copy of "second" would bring the count below to 4.
  capture(file);

  ASSERT_TRUE(restore(v1, file, true));
  EXPECT_EQ(read_text(file), "first");
  EXPECT_EQ(versions_of(file), 3u);  // first, second, and first again after the restore
}

// The refusal has to come before anything is written: the content, the pin state and the version
// count are all as they were.
TEST_F(RestoreTest, WithoutPreservingAnExistingFileIsRefusedAndLeftAsItIs) {
  const fs::path file = write_file("a.txt", "first");
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "current");

  auto restored = restore(v1, file, false);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().outermost(),
            "overwriting an existing file requires preserving its current version first");
  EXPECT_EQ(read_text(file), "current");
  EXPECT_FALSE(pinned(v1));
  EXPECT_EQ(versions_of(file), 1u);
}

TEST_F(RestoreTest, AMissingFileIsRestoredWithItsMissingFolders) {
  const fs::path file = write_file("a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  const fs::path elsewhere = src_ / "new" / "deeper" / "a.txt";

  // Passing false is accepted here because nothing exists at the destination that could be lost.
  ASSERT_TRUE(restore(v1, elsewhere, false));
  EXPECT_EQ(read_text(elsewhere), "content");
  EXPECT_THAT(names_in(elsewhere.parent_path()), ElementsAre("a.txt"));
}

TEST_F(RestoreTest, AFlippedByteInAnObjectFailsAndLeavesTheDestination) {
  const fs::path file = write_file("a.bin", random_bytes(12'000, 3));
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "current contents");
  // The damage goes into the first chunk's object, so the test relies on the version having
  // exactly one.
  ASSERT_EQ(v1.chunks.size(), 1u);
  const fs::path object = storage::object_path(*store_, v1.chunks[0].hash);
  {
    // Incompressible content sits in a raw block, so the frame still decodes.
    std::fstream io(object, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 6,000 is about the middle of the object, well away from the start and end of the
    // frame.
    io.seekg(6'000);
    char byte = 0;
    io.read(&byte, 1);
    // Reading moved the position on by one, so the stream goes back to write the same byte. A
    // standard file stream also needs a seek between a read and a following write.
    io.seekp(6'000);
    byte = static_cast<char>(byte ^ 0x01);
    io.write(&byte, 1);
  }

  auto restored = restore(v1, file, true);
  ASSERT_FALSE(restored);
  // The frame decodes, so the damage is found by comparing the chunk's hash rather than by the
  // decompressor.
  EXPECT_EQ(restored.error().outermost(), "chunk hash mismatch");
  EXPECT_EQ(read_text(file), "current contents");
  // The failed restore had a temporary file to clean up, and the listing shows only the
  // destination is left.
  EXPECT_THAT(names_in(file.parent_path()), ElementsAre("a.bin"));
  EXPECT_FALSE(pinned(v1));
}

TEST_F(RestoreTest, ADestinationEditedWhileTheVersionStreamsIsPreservedFirst) {
  const fs::path file = write_file("a.txt", "version one");
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "current");
  // Limits the edit to the first temporary file, so a further attempt would not find the
  // destination changed yet again.
  bool edited = false;
  FileHookGuard hook([&](platform::FileOp op, const fs::path& path) {
    // Creation of the temporary is the chosen moment because the current content has been
    // preserved by then, while the move onto the destination is still to come.
    if (op == platform::FileOp::kCreateExclusive && is_restore_temporary(path) && !edited) {
      edited = true;
      std::ofstream(file, std::ios::trunc) << "an edit made during the restore";
    }
    // Zero lets the real operation go ahead after the hook has done its work.
    return 0;
  });

  auto restored = restore(v1, file, true);
  ASSERT_TRUE(restored) << restored.error().chain();
  ASSERT_TRUE(edited);
  EXPECT_EQ(read_text(file), "version one");
  // current (preserved first), the edit (preserved before the move), restored.
  EXPECT_EQ(versions_of(file), 4u);
  // The connection lock lives only inside this lambda, so it is released before the results are
  // checked.
  auto history = [&] {
    auto connection = store_->lock();
    auto id = storage::find_logical_file_by_path(*connection, file.string());
    return storage::list_file_versions(*connection, **id);
  }();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 4u);
  // The list runs newest first: index 0 is the restored state, 1 the edit of 31 bytes, 2 "current"
  // and 3 the first version. Seven bytes here would mean that the edit was lost.
  EXPECT_EQ((*history)[1].file_size, std::string("an edit made during the restore").size());
}

TEST_F(RestoreTest, ADestinationThatAppearsWhileStreamingIsNeverReplacedUnseen) {
  if (testing_support::wine_moves_creation_times())
    GTEST_SKIP() << testing_support::kWineMovesCreationTimes;
  const fs::path file = write_file("a.txt", "version one");
  const storage::VersionRecord v1 = capture(file);
  fs::remove(file);
  // There is no once-only flag, because both restores below have to meet a file that was absent
  // when they began.
  FileHookGuard hook([&](platform::FileOp op, const fs::path& path) {
    if (op == platform::FileOp::kCreateExclusive && is_restore_temporary(path)) {
      std::ofstream(file, std::ios::trunc) << "someone else's new file";
    }
    return 0;
  });

  auto refused = restore(v1, file, false);
  // The destination was free at the start of the call, so the refusal proves that it is looked at
  // again after the version has been streamed.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(),
            "overwriting an existing file requires preserving its current version first");
  EXPECT_EQ(read_text(file), "someone else's new file");
  EXPECT_THAT(names_in(file.parent_path()), ElementsAre("a.txt"));

  fs::remove(file);
  // The same race with preserving on: the newcomer is captured first and then replaced.
  auto preserved = restore(v1, file, true);
  ASSERT_TRUE(preserved) << preserved.error().chain();
  EXPECT_EQ(read_text(file), "version one");
  // The newcomer has 23 bytes and "version one" has 11, so the size singles it out. A count of 1
  // also shows that the refused restore stored nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions WHERE file_size = " +
                  std::to_string(std::string("someone else's new file").size())),
            1);
}

TEST_F(RestoreTest, ATemporaryNameThatExistsIsSomeoneElsesAndStays) {
  const fs::path file = write_file("a.txt", "version one");
  const storage::VersionRecord v1 = capture(file);
  fs::remove(file);
  fs::path theirs;
  FileHookGuard hook([&](platform::FileOp op, const fs::path& path) {
    if (op == platform::FileOp::kCreateExclusive && is_restore_temporary(path)) {
      theirs = path;
      // The hook runs before the exclusive creation, so that creation finds the name taken and
      // fails with EEXIST.
      std::ofstream(path) << "not ours";
    }
    return 0;
  });

  auto restored = restore(v1, file, false);
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().is_io(EEXIST));
  // Cleaning up after the failure must not remove a file that the restore did not create itself.
  EXPECT_EQ(read_text(theirs), "not ours");
  EXPECT_FALSE(fs::exists(file));
}

// Permission bits: Linux only.
#ifndef _WIN32
TEST_F(RestoreTest, TheRestoredFileKeepsTheDestinationsPermissionBits) {
  for (const fs::perms perms : {fs::perms(0600), fs::perms(0755), fs::perms(0640)}) {
    SCOPED_TRACE(static_cast<int>(perms));
    // The mode goes into the name in decimal, 0600 giving script-384.sh, so each round has its own
    // file and its own history.
    const fs::path file = write_file("script-" + std::to_string(static_cast<int>(perms)) + ".sh",
                                     "#!/bin/sh\necho one\n");
    // Group and other get no more than the version had; 0755 limits nothing.
    fs::permissions(file, fs::perms(0755));
    const storage::VersionRecord v1 = capture(file);
    write_file(file, "#!/bin/sh\necho two\n");
    // Set after the capture, so that version and destination differ in mode. With 0600 the
    // restored file must show 0600, not the 0755 in force when the version was taken.
    fs::permissions(file, perms);
    ASSERT_TRUE(restore(v1, file, true));
    EXPECT_EQ(mode_of(file), static_cast<uint32_t>(perms));
    EXPECT_EQ(read_text(file), "#!/bin/sh\necho one\n");
  }
}
#endif

TEST_F(RestoreTest, RelativePathsAreRefused) {
  const fs::path file = write_file("a.txt", "content");
  const storage::VersionRecord v1 = capture(file);

  auto restored = restore_version(*state_, v1.id.to_string(), "a.txt", false);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().outermost(), "destination must be an absolute path: a.txt");
  // Both entry points refuse a relative path, each with its own name for the argument in the
  // message.
  auto copied = restore_as_copy(*state_, v1.id.to_string(), "docs/a.txt");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().outermost(), "original path must be an absolute path: docs/a.txt");
  EXPECT_FALSE(pinned(v1));
}

TEST_F(RestoreTest, IdsThatAreNotUuidsAndDeletionMarkersAreRefused) {
  const fs::path file = write_file("a.txt", "content");
  capture(file);
  fs::remove(file);
  auto marked = storage::record_deletion_marker(*store_, file);
  // The first test is that the call succeeded, the second that it reports a marker as recorded.
  ASSERT_TRUE(marked && *marked);
  const std::string marker_id = [&] {
    auto db = inspect();
    auto stmt = db.prepare("SELECT id FROM versions WHERE is_deleted = 1");
    // EXPECT is used because this lambda returns a value, and a failing ASSERT can only return
    // from a function that returns void.
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->column_text(0);
  }();

  auto restored = restore_version(*state_, marker_id, file.string(), true);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().outermost(), "cannot pin a deletion marker");
  auto copied = restore_as_copy(*state_, marker_id, file.string());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().outermost(), "cannot pin a deletion marker");
  // The source file was removed above, so an empty folder means that neither refused call created
  // a file or a copy.
  EXPECT_THAT(names_in(src_), ::testing::IsEmpty());

  auto bad = restore_version(*state_, "not-a-uuid", file.string(), true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "invalid UUID: not-a-uuid");
  // Well-formed, so it passes the parser and fails at the lookup instead, with a different message
  // from the one above.
  const std::string unknown = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
  auto missing = restore_as_copy(*state_, unknown, file.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "version " + unknown + " not found");
}

TEST_F(RestoreTest, AFailedSnapshotAfterTheRestoreIsOneErrorInTheLog) {
  const fs::path file = write_file("a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  // Installed after the first capture, which needs its insert to succeed. From here on every
  // insert into versions aborts.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON versions BEGIN "
      "SELECT RAISE(ABORT, 'versions are refused'); END");
  const fs::path elsewhere = src_ / "elsewhere.txt";

  // Nothing exists at this destination, so there is nothing to preserve, and the first insert
  // attempted is the snapshot after the move.
  auto restored = restore(v1, elsewhere, true);

  // Once the file is in place, a failing snapshot does not turn the restore into an error; it goes
  // to the log alone.
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(read_text(elsewhere), "content");
  // A second capture meets the same trigger, and its error chain supplies the exact text expected
  // in the log.
  auto again = storage::capture_version(*store_, elsewhere);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().chain(), HasSubstr("versions are refused"));
  EXPECT_THAT(log_.entries(), ElementsAre(platform::testing::LogEntry{
                                  LogLevel::kError, "Tidewell post-restore snapshot failed: " +
                                                        again.error().chain()}));
}

TEST_F(RestoreTest, ARefusedCheckAfterTheMoveSkipsTheSnapshotAndTheLogSaysWhy) {
  const fs::path file = write_file("a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  volume_->total = 100 * kGiB;
  // A 100 GiB volume has a reserve of 20 GiB, so the 7 bytes of "content" are already too many.
  volume_->available = 20 * kGiB;  // below the reserve of 20 GiB plus the file
  const fs::path elsewhere = src_ / "elsewhere.txt";

  auto restored = restore(v1, elsewhere, true);
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(read_text(elsewhere), "content");
  // The restored file is in place but has no version of its own, since the check is made before
  // the snapshot.
  EXPECT_EQ(versions_of(elsewhere), 0u);
  const auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 1u);
  // A skipped snapshot is logged as a warning, while one that was tried and failed is logged as an
  // error.
  EXPECT_EQ(entries[0].level, LogLevel::kWarning);
  EXPECT_THAT(entries[0].message,
              StartsWith("Tidewell post-restore snapshot skipped: cannot guarantee a reversible "
                         "restore without crossing the Time Engine safety reserve: "));
}

TEST_F(RestoreTest, ARefusedPreservationLeavesTheDestinationAndNoPin) {
  const fs::path file = write_file("a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "current");
  // The quota of 3 bytes is below the 7 bytes of "current", so the restore stops before it touches
  // the destination.
  set_policy(StoragePolicy::fixed(3));

  auto restored = restore(v1, file, true);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().outermost(),
            "cannot preserve the current file inside configured version quota: estimate=7 quota=3");
  EXPECT_EQ(read_text(file), "current");
  EXPECT_FALSE(pinned(v1));
}

// The reversible-restore check at its boundaries, over a 100 GiB volume
// (reserve 20 GiB).
TEST_F(RestoreTest, TheReversibleRestoreCheckAtItsBoundaries) {
  // Gives the store a size above zero, so that the quota cases really add used bytes to the
  // estimate.
  capture(write_file("stored.bin", random_bytes(10'000, 4)));
  auto used_or = storage::store_used_bytes(*store_);
  ASSERT_TRUE(used_or);
  const uint64_t used = *used_or;
  ASSERT_GT(used, 0u);
  const uint64_t reserve = 20 * kGiB;
  const uint64_t estimate = 1000;
  const std::string reserve_refusal =
      "cannot guarantee a reversible restore without crossing the Time Engine safety reserve: ";
  struct Case {
    const char* name;
    StoragePolicy policy;
    uint64_t free;
    std::string error;  // empty: passes
  };
  // Both limits are inclusive. A reserve of 21,474,836,480 plus 1,000 may be matched exactly by
  // the free bytes, and one byte less is refused; used plus estimate may likewise equal a fixed
  // quota. The file alone is compared with the quota before the used bytes are added, so a quota
  // of 999 gives the "cannot preserve" message and not the "reversible restore" one.
  const Case cases[] = {
      {"free exactly reserve plus estimate", StoragePolicy::unbounded(), reserve + estimate, ""},
      {"one byte less free", StoragePolicy::unbounded(), reserve + estimate - 1,
       reserve_refusal + "free=" + std::to_string(reserve + estimate - 1) +
           " reserve=" + std::to_string(reserve) + " estimate=1000"},
      {"unbounded ignores any used bytes", StoragePolicy::unbounded(), 900 * kGiB, ""},
      {"fixed quota exactly used plus estimate", StoragePolicy::fixed(used + estimate), 90 * kGiB,
       ""},
      {"fixed quota one byte less", StoragePolicy::fixed(used + estimate - 1), 90 * kGiB,
       "cannot guarantee a reversible restore inside configured version quota: used=" +
           std::to_string(used) + " estimate=1000 quota=" + std::to_string(used + estimate - 1)},
      {"fixed quota below the file", StoragePolicy::fixed(estimate - 1), 90 * kGiB,
       "cannot preserve the current file inside configured version quota: estimate=1000 "
       "quota=999"},
      {"automatic quota from free space", StoragePolicy::automatic(), 29 * kGiB, ""},
      {"fixed quota of the largest value", StoragePolicy::fixed(UINT64_MAX), 90 * kGiB, ""},
  };
  volume_->total = 100 * kGiB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check reads the volume through the environment's query, so setting this figure is all it
    // takes to move from case to case.
    volume_->available = c.free;
    auto checked = check_reversible_restore(*store_, c.policy, root_, estimate,
                                            state_->environment.volume_query);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().chain();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().outermost(), c.error);
    }
  }
  // Set after the loop because it makes the volume query fail from then on. The check passes the
  // error on instead of taking missing figures as enough space.
  volume_->fail_errno = EIO;
  auto failed = check_reversible_restore(*store_, StoragePolicy::automatic(), root_, estimate,
                                         state_->environment.volume_query);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_io(EIO));
}

// No store or folder is needed, because these functions work out names without looking at the
// disk.
TEST(CopyNamingTest, NamesFollowTheOriginal) {
  struct Case {
    fs::path original;
    const char* folder;
    const char* first;
    const char* second;
  };
  // The name is split at its last dot, so "archive.tar.gz" gives "archive.tar" and ".gz", while
  // the leading dot of ".env" starts no extension and the final dot of "notes." is one by itself.
  // A stem that is not valid text, or is empty, becomes "restored"; an extension that is not valid
  // text is dropped. A bare file name gets "." as its folder.
  const Case cases[] = {
      {"/docs/report.txt", "/docs", "report (restored).txt", "report (restored 2).txt"},
      {"/docs/archive.tar.gz", "/docs", "archive.tar (restored).gz", "archive.tar (restored 2).gz"},
      {"/docs/README", "/docs", "README (restored)", "README (restored 2)"},
      {"/docs/.env", "/docs", ".env (restored)", ".env (restored 2)"},
      {"/docs/notes.", "/docs", "notes (restored).", "notes (restored 2)."},
      {with_broken_character("/docs/b", ".txt"), "/docs", "restored (restored).txt",
       "restored (restored 2).txt"},
      {with_broken_character("/docs/name.t", "xt"), "/docs", "name (restored)",
       "name (restored 2)"},
      {"report.txt", ".", "report (restored).txt", "report (restored 2).txt"},
      {"/docs/", "/docs", "restored (restored)", "restored (restored 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(path_bytes(c.original));
    const CopyNaming naming = copy_naming(c.original);
    EXPECT_EQ(naming.folder, fs::path(c.folder));
    // The first copy carries no number; counting becomes visible from 2 on.
    EXPECT_EQ(numbered_copy_name(naming, 1), c.first);
    EXPECT_EQ(numbered_copy_name(naming, 2), c.second);
  }
  EXPECT_EQ(numbered_copy_name(copy_naming("/docs/report.txt"), 9999),
            "report (restored 9999).txt");
  // The UUID differs from call to call, so the name is checked by its form and not against a fixed
  // text.
  const std::string fallback = fallback_copy_name(copy_naming("/docs/report.txt"));
  EXPECT_TRUE(is_fallback_copy_name(fallback, "report")) << fallback;
}

TEST_F(RestoreTest, ACopyTakesTheNextFreeNameAndTheOriginalsPermissionBits) {
  const fs::path file = write_file("docs/report.txt", "report one");
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "report two");
#ifndef _WIN32
  // Changed after the capture, so the 0600 expected on the copy can only come from the original
  // file as it is now.
  fs::permissions(file, fs::perms(0600));
#endif
  write_file("docs/report (restored).txt", "an earlier copy");
  // Another process takes the next name between two attempts.
  const fs::path taken = src_ / "docs" / "report (restored 2).txt";
  FileHookGuard hook([&](platform::FileOp op, const fs::path& path) {
    // The hook runs just before the finished copy receives its final name. The name was free until
    // then, so the install itself has to notice the newcomer and go on to number 3.
    if (op == platform::FileOp::kInstall && path == taken) {
      std::ofstream(taken) << "theirs";
    }
    return 0;
  });

  auto copied = restore_as_copy(*state_, v1.id.to_string(), file.string());
  ASSERT_TRUE(copied) << copied.error().chain();
  const fs::path expected = src_ / "docs" / "report (restored 3).txt";
  EXPECT_EQ(*copied, expected.string());
  EXPECT_EQ(read_text(expected), "report one");
#ifndef _WIN32
  EXPECT_EQ(mode_of(expected), 0600u);
#endif
  EXPECT_EQ(read_text(taken), "theirs");
  EXPECT_EQ(read_text(file), "report two");
  EXPECT_EQ(read_text(src_ / "docs" / "report (restored).txt"), "an earlier copy");
  EXPECT_FALSE(pinned(v1));
  // The listing is sorted by character, and a space comes before a closing bracket, which puts
  // "(restored 2)" ahead of "(restored)".
  EXPECT_THAT(names_in(src_ / "docs"),
              ElementsAre("report (restored 2).txt", "report (restored 3).txt",
                          "report (restored).txt", "report.txt"));
}

TEST_F(RestoreTest, WhenEveryNumberedNameIsTakenTheCopyIsABakWithAUuid) {
  const fs::path file = write_file("docs/report.txt", "report one");
  const storage::VersionRecord v1 = capture(file);
  const CopyNaming naming = copy_naming(file);
  // Both ends are included: number 1 is the plain "(restored)" name and kNumberedCopyNames is the
  // last one tried.
  for (int n = 1; n <= kNumberedCopyNames; ++n) {
    // Opening the stream already creates the file; an empty file takes a name as well as a full
    // one.
    std::ofstream(naming.folder / numbered_copy_name(naming, n)) << "";
  }

  auto copied = restore_as_copy(*state_, v1.id.to_string(), file.string());
  ASSERT_TRUE(copied) << copied.error().chain();
  const fs::path made(*copied);
  EXPECT_EQ(made.parent_path(), src_ / "docs");
  EXPECT_TRUE(is_fallback_copy_name(made.filename().string(), "report")) << *copied;
  EXPECT_EQ(read_text(made), "report one");
  // The two beyond the numbered files are the original and the new .bak copy.
  EXPECT_EQ(names_in(src_ / "docs").size(), static_cast<size_t>(kNumberedCopyNames) + 2);
}

TEST_F(RestoreTest, ACopyNameTooLongForTheFileSystemFailsAndLeavesNothing) {
  if (testing_support::wine_moves_creation_times())
    GTEST_SKIP() << testing_support::kWineMovesCreationTimes;
  // With ".txt" the original has 249 characters and fits the usual limit of 255. " (restored)"
  // adds 11, and 260 does not fit.
  const std::string stem(245, 'x');
  const fs::path file = write_file("docs/" + stem + ".txt", "content");
  const storage::VersionRecord v1 = capture(file);

  auto copied = restore_as_copy(*state_, v1.id.to_string(), file.string());
  ASSERT_FALSE(copied);
  // The message gives the first numbered name, so a name that is too long ends the attempt and is
  // not treated as one that is taken.
  EXPECT_EQ(copied.error().outermost(),
            "the name of the restored copy is too long for the file system: " +
                (src_ / "docs" / (stem + " (restored).txt")).string());
  EXPECT_TRUE(copied.error().is_io(ENAMETOOLONG));
  EXPECT_THAT(names_in(src_ / "docs"), ElementsAre(stem + ".txt"));
  EXPECT_FALSE(pinned(v1));
}

TEST_F(RestoreTest, AFailedCopyLeavesNothing) {
  const fs::path file = write_file("docs/a.bin", random_bytes(5000, 5));
  const storage::VersionRecord v1 = capture(file);
  // The version row stays while its content is gone, so the copy fails only when it comes to read
  // the object.
  fs::remove(storage::object_path(*store_, v1.chunks[0].hash));

  auto copied = restore_as_copy(*state_, v1.id.to_string(), file.string());
  ASSERT_FALSE(copied);
  EXPECT_THAT(copied.error().outermost(), StartsWith("read object "));
  EXPECT_THAT(names_in(src_ / "docs"), ElementsAre("a.bin"));
}

// A stored path that is not UTF-8 reaches the page with U+FFFD in place of its
// bad bytes; restoring that text must reach the stored file, not a new name.
#ifndef _WIN32
TEST_F(RestoreTest, AStoredPathThatIsNotUtf8IsRestoredToTheRealPath) {
  const fs::path file = write_file("docs/plain.txt", "the content");
  const storage::VersionRecord v1 = capture(file);
  // The literal is split because a hex escape takes in every hex digit that follows, and the "d"
  // of "d.txt" is one.
  const fs::path real = src_ / "docs" /
                        "b\xff"
                        "d.txt";
  // The store holds a single version at this point, so the update needs no condition. The row now
  // names a path that has never existed on disk.
  exec("UPDATE versions SET path = '" + storage::path_to_store_text(real) + "'");
  fs::remove(file);
  // EF BF BD is U+FFFD in UTF-8, standing where the stored path has its FF byte.
  const std::string shown = (src_ / "docs").string() +
                            "/b\xEF\xBF\xBD"
                            "d.txt";

  auto restored = restore_version(*state_, v1.id.to_string(), shown, false);
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(read_text(real), "the content");
  EXPECT_FALSE(fs::exists(fs::path(shown)));
  // The restored file is captured under its own bytes: the stored version and
  // the one taken after the restore.
  EXPECT_THAT(log_.entries(), IsEmpty());
  // Counting under the raw bytes shows that the snapshot joined the stored version's path and not
  // the displayed one.
  EXPECT_EQ(versions_of(storage::path_to_store_text(real)), 2u);

  // The copy's name comes from the real path, whose stem is not valid text, so "restored" takes
  // its place and ".txt" is kept.
  auto copied = restore_as_copy(*state_, v1.id.to_string(), shown);
  ASSERT_TRUE(copied) << copied.error().chain();
  EXPECT_EQ(*copied, (src_ / "docs" / "restored (restored).txt").string());
  EXPECT_EQ(read_text(*copied), "the content");
  EXPECT_FALSE(fs::exists(fs::path(shown)));
}
#endif

}  // namespace
}  // namespace tidewell::service::testing
