// The journal of restores in progress and the cleaning at start-up: only the
// files a cut-short restore made are removed, never a user's file that has the
// same name, and a restore killed with SIGKILL leaves nothing behind after the
// next start.
#include "tidewell/service/restore_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "file_support.h"
#include "tidewell/platform/testing/recorded_log.h"
#include "tidewell/service/app_data_folder.h"
#include "tidewell/service/service_startup.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/paths.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace tidewell::service::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

platform::FileIdentity identity_of(const fs::path& path) {
  auto folder = platform::HeldFolder::open(path.parent_path());
  EXPECT_TRUE(folder);
  auto identity = folder->identify(path.filename().string());
  EXPECT_TRUE(identity && *identity) << path;
  return identity && *identity ? **identity : platform::FileIdentity{};
}

// Records what `stage` journals, then leaves the entry behind as a crash
// would: a copy of it is put back after the entry is dropped.
void journal_then_crash(const fs::path& app, const fs::path& folder,
                        const std::function<void(RestoreJournalEntry&)>& stage) {
  const fs::path journal = restore_journal_folder(app);
  fs::path kept;
  {
    auto held = platform::HeldFolder::open(folder);
    ASSERT_TRUE(held) << held.error().chain();
    auto entry = RestoreJournalEntry::begin(journal, *held);
    ASSERT_TRUE(entry) << entry.error().chain();
    stage(*entry);
    const std::vector<std::string> entries = names_in(journal);
    ASSERT_EQ(entries.size(), 1u);
    kept = journal / entries[0];
    fs::copy_file(kept, journal / "kept");
  }
  EXPECT_THAT(names_in(journal), ElementsAre("kept"));
  fs::rename(journal / "kept", kept);
}

void record(RestoreJournalEntry& entry, RestoreLeftover kind, const fs::path& file,
            bool with_identity) {
  std::optional<platform::FileIdentity> identity;
  if (with_identity) identity = identity_of(file);
  auto recorded = entry.record({kind, file.filename().string(), identity});
  ASSERT_TRUE(recorded) << recorded.error().chain();
}

TEST(RestoreJournalTest, CleaningRemovesOnlyWhatTheRestoreMade) {
  constexpr auto kTemporary = RestoreLeftover::kTemporary;
  constexpr auto kPlaceholder = RestoreLeftover::kPlaceholder;
  struct Case {
    const char* name;
    RestoreLeftover kind;
    std::string content;   // of the file the restore made
    bool with_identity;    // recorded with its identity
    std::string replaced;  // non-empty: a user's file of the same name took its place
    bool removed;
  };
  const Case cases[] = {
      {"a filled temporary file", kTemporary, "restored bytes", true, "", true},
      {"a temporary file made but not yet recorded", kTemporary, "", false, "", true},
      {"a file of the name recorded but never identified", kTemporary, "data", false, "", false},
      {"a user's file in the temporary file's place", kTemporary, "bytes", true, "user's", false},
      {"an empty placeholder", kPlaceholder, "", true, "", true},
      {"a placeholder the restored copy replaced", kPlaceholder, "", true, "restored", false},
      {"a user's empty file in the placeholder's place", kPlaceholder, "", true, " ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path folder = temp / "docs";
    fs::create_directories(folder);
    const fs::path made = folder / ".tidewell-restore-case.tmp";
    write_text(made, c.content);
    journal_then_crash(temp.path(), folder, [&](RestoreJournalEntry& entry) {
      record(entry, c.kind, made, c.with_identity);
    });
    if (!c.replaced.empty()) {
      // A new file under the old name: a user's, or the copy moved over it.
      write_text(folder / "new", c.replaced == " " ? "" : c.replaced);
      fs::rename(folder / "new", made);
    }

    clean_restore_leftovers(temp.path(), Log());

    EXPECT_EQ(fs::exists(made), !c.removed);
    if (!c.replaced.empty()) {
      EXPECT_EQ(read_text(made), c.replaced == " " ? "" : c.replaced);
    }
    EXPECT_THAT(names_in(restore_journal_folder(temp.path())), IsEmpty());
  }
}

// An entry names a user's folders and files: only its owner may read it (on
// Windows the profile's access list, which the folder inherits, says so).
#ifndef _WIN32
TEST(RestoreJournalTest, AnEntryIsReadableByItsOwnerAlone) {
  TempFolder temp;
  const fs::path journal = restore_journal_folder(temp.path());
  auto held = platform::HeldFolder::open(temp.path());
  ASSERT_TRUE(held) << held.error().chain();
  auto entry = RestoreJournalEntry::begin(journal, *held);
  ASSERT_TRUE(entry) << entry.error().chain();
  auto recorded = entry->record({RestoreLeftover::kTemporary, "private name.tmp", std::nullopt});
  ASSERT_TRUE(recorded) << recorded.error().chain();
  const std::vector<std::string> entries = names_in(journal);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(fs::status(journal / entries[0]).permissions() & fs::perms::all, fs::perms(0600));
}
#endif

TEST(RestoreJournalTest, AFolderReplacedSinceOrAnUnreadableEntryIsLeftAlone) {
  TempFolder temp;
  const fs::path folder = temp / "docs";
  fs::create_directories(folder);
  const fs::path made = folder / ".tidewell-restore-case.tmp";
  write_text(made, "restored");
  journal_then_crash(temp.path(), folder, [&](RestoreJournalEntry& entry) {
    record(entry, RestoreLeftover::kTemporary, made, true);
  });
  // The folder moved away; another one with a file of the same name and the
  // same inode cannot be told from ours by the file alone.
  fs::rename(folder, temp / "docs.old");
  fs::create_directories(folder);
  fs::create_hard_link(temp / "docs.old" / made.filename(), made);
  write_text(restore_journal_folder(temp.path()) / "garbage.entry", "not an entry\n");

  const platform::testing::RecordedLog recorded;
  clean_restore_leftovers(temp.path(), recorded.log());

  EXPECT_TRUE(fs::exists(made));
  const fs::path garbage = restore_journal_folder(temp.path()) / "garbage.entry";
  EXPECT_THAT(recorded.entries(),
              ElementsAre(platform::testing::LogEntry{
                  LogLevel::kWarning, "Tidewell restore cleanup: journal entry " +
                                          storage::path_display(garbage) +
                                          ": not a journal entry of this program"}));
  EXPECT_THAT(names_in(restore_journal_folder(temp.path())), IsEmpty());
}

// The crash test kills a child process: Linux only.
#ifndef _WIN32
// Runs the probe and returns how it ended.
int run_probe(const std::vector<std::string>& args) {
  const fs::path probe =
      fs::read_symlink("/proc/self/exe").parent_path() / "tidewell_restore_crash_probe";
  std::vector<std::string> all = {probe.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

// kill -9 while the version sits whole in the temporary file: the temporary
// file stays in the user's folder until the next start cleans it, unless a
// user's file has taken the name meanwhile. A copy's name is never taken
// before the copy is whole, so no empty copy is left for the engine to record.
TEST(RestoreCrashTest, AKilledRestoreLeavesNothingAfterTheNextStart) {
  struct Case {
    const char* name;
    bool as_copy;
    bool user_takes_the_names;
  };
  const Case cases[] = {
      {"in place", false, false},
      {"as a copy", true, false},
      {"as a copy, the name taken by the user's file", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path app = prepare_app_data_folder_in(temp.path()).value();
    const fs::path docs = temp / "src" / "docs";
    fs::create_directories(docs);
    const fs::path file = docs / "report.txt";
    write_text(file, std::string(300'000, 'r'));
    std::string version_id;
    {
      auto store = storage::open_store(data_root_in(app));
      ASSERT_TRUE(store) << store.error().chain();
      auto captured = storage::capture_version(**store, file);
      ASSERT_TRUE(captured && *captured);
      version_id = (*captured)->id.to_string();
    }
    if (!c.as_copy) fs::remove(file);

    const int status = run_probe({app.string(), (temp / "src").string(), version_id, file.string(),
                                  c.as_copy ? "copy" : "in-place"});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    std::vector<std::string> left = names_in(docs);
    ASSERT_EQ(left.size(), c.as_copy ? 2u : 1u) << ::testing::PrintToString(left);
    const std::string temporary = left[0];
    ASSERT_TRUE(temporary.starts_with(".tidewell-restore-")) << temporary;
    EXPECT_EQ(fs::file_size(docs / temporary), 300'000u);
    if (c.as_copy) {
      EXPECT_EQ(left[1], "report.txt");
    }
    if (c.user_takes_the_names) {
      // Later than the restore's file, which a file system may tell apart by
      // birth time alone when it hands out the same inode numbers again.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fs::remove(docs / temporary);
      write_text(docs / temporary, "the user's " + temporary);
    }

    {
      StartupOptions options;
      options.app_data_folder = temp.path();
      auto started = start_service(std::move(options));
      ASSERT_TRUE(started) << started.error().chain();
    }

    if (c.user_takes_the_names) {
      EXPECT_EQ(read_text(docs / temporary), "the user's " + temporary);
    } else {
      const std::vector<std::string> expected =
          c.as_copy ? std::vector<std::string>{"report.txt"} : std::vector<std::string>{};
      EXPECT_EQ(names_in(docs), expected);
    }
    EXPECT_THAT(names_in(restore_journal_folder(app)), IsEmpty());
  }
}
#endif

}  // namespace
}  // namespace tidewell::service::testing
