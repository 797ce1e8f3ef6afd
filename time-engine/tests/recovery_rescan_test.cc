// Recovery rescans over real folders and a real store, at explicit instants.
#include "recovery_rescan.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "connection.h"
#include "engine_state_support.h"
#include "event_intake.h"
#include "store_support.h"
#include "tidewell/common/time.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#ifndef _WIN32
#include "tidewell/platform/testing/unprivileged.h"
#endif
#include "tidewell/storage/capture.h"
#include "tidewell/storage/renames.h"
#include "work_map_entries.h"

namespace tidewell::engine {
namespace {

#ifdef _WIN32
// The times a file's last write can be put back to, at their full precision.
struct FileTimes {
  FILETIME accessed{};
  FILETIME written{};
};

// Takes both times, because put_times writes both and the access time has to come from somewhere.
FileTimes times_of(const fs::path& path) {
  FileTimes times;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << path;
  times.accessed = data.ftLastAccessTime;
  times.written = data.ftLastWriteTime;
  return times;
}

// The null argument leaves the creation time as it is. A failed open ends only this helper, not
// the test that called it.
void put_times(const fs::path& path, const FileTimes& times) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(::SetFileTime(file, nullptr, &times.accessed, &times.written)) << path;
  ::CloseHandle(file);
}
#else
namespace pt = platform::testing;

struct FileTimes {
  struct timespec accessed {};
  struct timespec written {};
};

FileTimes times_of(const fs::path& path) {
  struct stat before {};
  EXPECT_EQ(::stat(path.c_str(), &before), 0) << path;
  return {before.st_atim, before.st_mtim};
}

// Setting the times moves the status change time to the present, and no argument can set that one.
// The identity cases below rely on this: a file's last-write time can be put back, but not the
// trace of doing so.
void put_times(const fs::path& path, const FileTimes& times) {
  const struct timespec both[2] = {times.accessed, times.written};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, 0), 0) << path;
}
#endif

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using testing_support::Entries;
using testing_support::entries_of;
using testing_support::not_found_text;
using testing_support::StoreFolders;
using testing_support::worker_state_for;
using testing_support::write_file;

// The store and folders last for the whole test, while rescan() replaces the worker state each
// time, so a work map never carries entries over from an earlier rescan.
class RecoveryRescanTest : public ::testing::Test {
 protected:
  fs::path in(const fs::path& rest) const { return folders_.in(rest); }
  void track(const fs::path& path) { folders_.track(path); }
  // Moves every capture well after the files' last change: a capture in the
  // same clock tick as a change is never trusted to stand for the file.
  void age_captures() {
    // Updates every version already stored, so it must run after the last track() whose file
    // should count as unchanged. The connection is released on return, before a rescan needs the
    // store.
    auto connection = folders_.store->lock();
    ASSERT_TRUE(connection->db.exec("UPDATE versions SET captured_at = '" +
                                    format_rfc3339(utc_now() + std::chrono::seconds(10)) + "'"));
  }

  // A worker state watching the given roots (the caller's form) and a rescan
  // of the same roots.
  Result<RescanResult> rescan(const std::vector<fs::path>& roots) {
    state_ = worker_state_for(folders_);
    state_.watched_roots.clear();
    for (const fs::path& root : roots) {
      // The state holds the roots in matching form, while the rescan below receives them as the
      // caller wrote them.
      state_.watched_roots.push_back(normalize_path_for_matching(root));
    }
    return recovery_rescan(state_, roots, state_.ignore_policy, 5s);
  }

  StoreFolders folders_;
  WorkerState state_;
};

// Of the files under the root, kept.txt alone counts as unchanged. The three queued are the
// changed one, the new one and the missing one, and a file the store has never seen is queued as
// modified, not as created.
TEST_F(RecoveryRescanTest, QueuesEveryChangedFileFoundAndEveryTrackedFileThatIsGone) {
  track(in("gone.txt"));
  track(in("kept.txt"));
  track(in("changed.txt"));
  age_captures();
  fs::remove(in("gone.txt"));
  write_file(in("changed.txt"), "changed since");
  write_file(in("sub/deeper/new.txt"), "new");
  write_file(in("node_modules/m.js"), "ignored folder");
  write_file(in(".hidden"), "ignored name");
  write_file(in("draft.tmp"), "ignored extension");
#ifndef _WIN32
  // Links are not followed or queued. If they were, new.txt would show up a second time under
  // sub-link, and file-link would appear beside kept.txt.
  fs::create_directory_symlink(in("sub"), in("sub-link"));
  fs::create_symlink(in("kept.txt"), in("file-link"));
#endif
  // Tracked outside every root: no rescan of these roots may declare it gone.
  track(folders_.tmp / "elsewhere/outside.txt");
  fs::remove(folders_.tmp / "elsewhere/outside.txt");

  Result<RescanResult> result = rescan({folders_.root});
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_THAT(result->errors, IsEmpty());
  EXPECT_FALSE(result->interrupted);
  EXPECT_EQ(result->queued, 3u);
  EXPECT_EQ(result->unchanged, 1u);
  EXPECT_EQ(entries_of(state_.work_map),
            (Entries{{in("changed.txt"), Change::modified(in("changed.txt"))},
                     {in("gone.txt"), Change::removed(in("gone.txt"))},
                     {in("sub/deeper/new.txt"), Change::modified(in("sub/deeper/new.txt"))}}));
  // Each entry carries the instant passed to the rescan, not the time at which the walk reached
  // the file.
  for (const auto& [key, item] : state_.work_map) EXPECT_EQ(item.stamp, 5s) << key;
}

// Both tracked files are gone from their old paths, yet neither may be queued as removed: one root
// is missing and the other has an ignored name. The missing root and the link report errors, the
// ignored root stays silent, and a root that is itself a file is queued like any file found.
TEST_F(RecoveryRescanTest, RootsThatCannotBeWalkedContributeNoRemovals) {
  const fs::path missing = folders_.tmp / "missing";
  const fs::path ignored = folders_.tmp / "node_modules";
  const fs::path lone_file = folders_.tmp / "lone.txt";
  track(missing / "f.txt");
  fs::rename(missing, folders_.tmp / "moved-away");
  track(ignored / "g.txt");
  fs::remove(ignored / "g.txt");
  write_file(lone_file, "a root that is a file");
  write_file(in("a.txt"), "a");
  std::vector<fs::path> roots = {missing, folders_.root};
  std::vector<std::string> errors = {"scan " + path_text(missing) + ": " + not_found_text()};
#ifndef _WIN32
  // A root that is a link the test made.
  const fs::path link = folders_.tmp / "link";
  fs::create_directory_symlink(folders_.root, link);
  roots.push_back(link);
  errors.push_back("scan " + path_text(link) +
                   ": symbolic-link/reparse watch roots are not supported");
#endif
  // These two roots add nothing to the expected errors, which are compared in the order of the
  // roots.
  roots.insert(roots.end(), {ignored, lone_file});

  Result<RescanResult> result = rescan(roots);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->errors, errors);
  EXPECT_EQ(entries_of(state_.work_map), (Entries{{lone_file, Change::modified(lone_file)},
                                                  {in("a.txt"), Change::modified(in("a.txt"))}}));
  EXPECT_EQ(result->queued, 2u);

  EngineStatus status;
  // The count in the message is that of changes queued despite the errors, here a.txt and
  // lone.txt.
  set_rescan_status(*result, status, "recovery scan degraded");
  std::string expected_status = "recovery scan degraded after queueing 2 changes: ";
  for (size_t i = 0; i < errors.size(); ++i) expected_status += (i ? "; " : "") + errors[i];
  EXPECT_EQ(status.get(StatusSlot::kWatcher), expected_status);
}

#ifndef _WIN32
// Permission bits and a process run as another user are Linux's own.
TEST_F(RecoveryRescanTest, AFolderThatCannotBeListedKeepsItsRootFromRemovals) {
  // Root lists every folder whatever its mode: the rescan runs as an ordinary
  // user, the owner of the folders, in a child process with its own store.
  track(in("gone.txt"));
  fs::remove(in("gone.txt"));
  write_file(in("closed/f.txt"), "f");
  ASSERT_TRUE(pt::give_to_unprivileged(folders_.tmp.path()));
  fs::permissions(in("closed"), fs::perms::none);

  // The work map filled here belongs to the child process, so the outcome travels back as text,
  // one line for each error and a last line with the number of entries.
  auto seen = pt::run_unprivileged([&] {
    auto store = storage::open_store(folders_.data);
    if (!store) return "open store: " + store.error().chain();
    state_ = worker_state_for(folders_);
    state_.capture_policy.store = std::move(*store);
    state_.watched_roots = {normalize_path_for_matching(folders_.root)};
    Result<RescanResult> result =
        recovery_rescan(state_, {folders_.root}, state_.ignore_policy, 5s);
    if (!result) return "rescan: " + result.error().chain();
    std::string out;
    for (const std::string& error : result->errors) out += "error: " + error + "\n";
    out += "queued: " + std::to_string(entries_of(state_.work_map).size()) + "\n";
    return out;
  });
  // Restored before the skip and the checks, so the folder can be listed and removed however the
  // test ends.
  fs::permissions(in("closed"), fs::perms::owner_all);
  if (!seen) GTEST_SKIP() << seen.error().chain();
  // One error, for the root and naming the subfolder it could not read, and
  // nothing queued.
  EXPECT_THAT(*seen, ::testing::StartsWith("error: scan " + folders_.root.string() + ": " +
                                           in("closed").string() + ": "));
  EXPECT_THAT(*seen, ::testing::EndsWith("\nqueued: 0\n"));
  // Two line ends mean one error line and the queued line, so the unreadable subfolder was
  // reported once.
  EXPECT_EQ(std::count(seen->begin(), seen->end(), '\n'), 2);
}
#endif

// An interruption is a successful result with a flag set, not an error, and a.txt stays out of the
// work map.
TEST_F(RecoveryRescanTest, APauseInterruptsTheWalkBeforeAnythingIsQueued) {
  write_file(in("a.txt"), "a");
  state_ = worker_state_for(folders_);
  set_engine_paused(*state_.control, true);
  Result<RescanResult> result = recovery_rescan(state_, {folders_.root}, state_.ignore_policy, 5s);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(result->interrupted);
  EXPECT_EQ(result->queued, 0u);
  EXPECT_THAT(entries_of(state_.work_map), IsEmpty());
}

// A file is left unread only when all four of size, last-write time, status
// change time and inode are as its newest version recorded them.
TEST_F(RecoveryRescanTest, ReadsAFileAgainWhenAnyPartOfItsIdentityChanged) {
  const fs::path file = in("f.txt");
  const struct Case {
    const char* name;
    // Runs between the capture and the rescan, and is the only thing that differs from one case to
    // the next.
    std::function<void()> after_capture;
    bool queued;
  } cases[] = {
      {"untouched", [] {}, false},
      {"same size, last-write time put back",
       [&] {
         // With size and last-write time as before, the status change time has to give the new
         // content away.
         const FileTimes before = times_of(file);
         write_file(file, "TRACKED");
         put_times(file, before);
       },
       true},
#ifdef _WIN32
      // Its read-only attribute, the one permission a Windows file has.
      {"made read-only and writable again",
       [&] {
         // The attribute ends as it began, so the change shows only in the status change time.
         fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);
         fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
       },
       true},
#else
      {"permissions changed", [&] { fs::permissions(file, fs::perms(0600)); }, true},
#endif
      {"replaced by a copy with the same times",
       [&] {
         // The copy agrees in size and last-write time, but the rename puts a different inode
         // under the old name.
         const fs::path copy = in("copy.tmp");
         fs::copy_file(file, copy);
         put_times(copy, times_of(file));
         fs::rename(copy, file);
       },
       true},
      {"recorded by a build that kept no identity",
       [&] {
         // An unknown inode cannot confirm that the file is the same, so the file is read again.
         // The lock ends with this lambda, before the rescan starts.
         auto connection = folders_.store->lock();
         ASSERT_TRUE(connection->db.exec("UPDATE versions SET inode = NULL"));
       },
       true},
      {"deleted and written again",
       [&] {
         // The newest version is now a deletion, so a file found at that path must be queued even
         // though it holds the old content.
         ASSERT_TRUE(storage::record_deletion_marker(*folders_.store, file));
         fs::remove(file);
         write_file(file, "tracked");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh file, whatever the previous one did to it. On the first pass there
    // is nothing to remove, which is no error.
    fs::remove(file);
    track(file);
    age_captures();
    c.after_capture();
    Result<RescanResult> result = rescan({folders_.root});
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(result->queued, c.queued ? 1u : 0u);
    EXPECT_EQ(result->unchanged, c.queued ? 0u : 1u);
    EXPECT_EQ(entries_of(state_.work_map).size(), c.queued ? 1u : 0u);
  }
}

// The same steps as the untouched case above, but without age_captures(): the capture is then too
// close to the write to prove that nothing changed after it.
TEST_F(RecoveryRescanTest, AFileChangedInTheTickOfItsCaptureIsReadAgain) {
  track(in("f.txt"));
  Result<RescanResult> result = rescan({folders_.root});
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->queued, 1u);
  EXPECT_EQ(result->unchanged, 0u);
}

TEST_F(RecoveryRescanTest, AStopEndsTheRescanBetweenTwoEntries) {
  for (int i = 0; i < 20; ++i) {
    write_file(in(std::string("d").append(std::to_string(i)).append("/f.txt")), "f");
  }
  state_ = worker_state_for(folders_);
  int asked = 0;
  // The first five calls answer no and the sixth answers yes. A final count of six shows that the
  // rescan neither asked again nor went on, and what the walk had already found is dropped.
  Result<RescanResult> result = recovery_rescan(state_, {folders_.root}, state_.ignore_policy, 5s,
                                                [&asked] { return ++asked > 5; });
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(result->interrupted);
  EXPECT_EQ(asked, 6) << "the walk went on after the stop";
  EXPECT_EQ(result->queued, 0u);
  EXPECT_THAT(entries_of(state_.work_map), IsEmpty());
}

// The rescan finds b.txt on disk and a.txt missing. Queueing b.txt as modified would overwrite the
// pending rename and lose the link to a.txt's history, so the entry must stay a rename.
TEST_F(RecoveryRescanTest, APendingRenameStaysAMoveWhenItsFileIsFound) {
  track(in("a.txt"));
  fs::rename(in("a.txt"), in("b.txt"));
  state_ = worker_state_for(folders_);
  admit_change(state_, Change::renamed(in("a.txt"), in("b.txt")), 1s);

  Result<RescanResult> result = recovery_rescan(state_, {folders_.root}, state_.ignore_policy, 5s);
  ASSERT_TRUE(result) << result.error().chain();
  // The move of a.txt's history to b.txt stays pending; the removal of a.txt
  // waits for it, and then finds nothing left to mark.
  EXPECT_EQ(entries_of(state_.work_map),
            (Entries{{in("a.txt"), Change::removed(in("a.txt"))},
                     {in("b.txt"), Change::renamed(in("a.txt"), in("b.txt"))}}));
}

TEST(SetRescanStatusTest, ShowsErrorsClearsOnSuccessIgnoresInterruptions) {
  const struct {
    const char* name;
    // Filled by position below: the errors, the number queued, then whether the rescan was
    // interrupted.
    RescanResult result;
    std::optional<std::string> watcher;
    std::optional<std::string> retry;
  } cases[] = {
      {"interrupted", {{"scan /r: x"}, 0, true}, "before", "before"},
      {"clean", {{}, 7, false}, std::nullopt, std::nullopt},
      {"errors",
       {{"scan /a: x", "scan /b: y"}, 3, false},
       "label after queueing 3 changes: scan /a: x; scan /b: y",
       "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineStatus status("startup");
    // Both slots start with a known text, so a slot left alone can be told from one that was
    // cleared. An interrupted rescan changes neither, even with an error in its result; a clean
    // one clears both; errors replace the watcher text and keep the retry text.
    status.set_watcher_and_retry("before", "before");
    set_rescan_status(c.result, status, "label");
    EXPECT_EQ(status.get(StatusSlot::kWatcher), c.watcher);
    EXPECT_EQ(status.get(StatusSlot::kCaptureRetry), c.retry);
    EXPECT_EQ(status.startup(), "startup");
  }
}

}  // namespace
}  // namespace tidewell::engine
