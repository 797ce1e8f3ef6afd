/*
 * Checks how settings are saved to and loaded from a JSON file that has a temporary file and a
 * backup beside it. The write tests fix the exact bytes, the order of disk operations, what
 * remains after a failure at a given step, and how unusable entries are kept aside. To see or fail
 * single steps they install a process-wide file-operation hook, scoped so that it covers just the
 * write under test. The load tests then run over prepared folder states and compare the settings,
 * the warning text and the files left behind.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "file_support.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/service/settings.h"

#ifndef _WIN32
#include "tidewell/platform/testing/unprivileged.h"
#endif

namespace tidewell::service {
namespace {

using testing_support::folder_contents;
using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;
using Files = std::map<std::string, std::string>;

// The fixed opening of the load warning. It ends with a space because the list of problems is
// appended directly to it.
constexpr const char* kRecoveryLead =
    "Settings recovery warning: persisted settings could not be loaded safely; Tidewell is using "
    "temporary defaults without deleting or overwriting the existing settings files. ";

// Removes the file-operation hook when the test ends, whatever happens.
struct HookGuard {
  // The hook is asked about each file operation: 0 lets it go ahead, and an errno value makes it
  // fail with that error.
  explicit HookGuard(platform::FileOpHook hook) { platform::set_file_op_hook(std::move(hook)); }
  ~HookGuard() { platform::set_file_op_hook(nullptr); }
};

// Values chosen to strain the writer: the second root holds a backslash, quotes and non-ASCII
// characters, and the policy carries a number (1 GiB). Exclusions and launch_at_login keep their
// defaults, so tests that need them set them themselves.
AppSettings sample_settings() {
  AppSettings settings;
  settings.onboarding_complete = true;
  settings.protected_roots = {"/home/u/Docs",
                              path_from_bytes("/home/u/a\\b \"quoted\" caf\xC3\xA9 \xE6\x97\xA5")};
  settings.storage_policy = StoragePolicy::fixed(1073741824);
  settings.protection_paused = true;
  return settings;
}

TEST(SettingsFile, WritesTheGoldenBytes) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  ASSERT_TRUE(write_settings(path, sample_settings()));
  // Fixes the format byte for byte: two-space indentation, empty lists on one line, backslashes
  // and quotes escaped, non-ASCII characters left as raw UTF-8, and no newline after the last
  // brace. A policy with a value is an object with one key.
  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"schema_version\": 2,\n"
            "  \"onboarding_complete\": true,\n"
            "  \"protected_roots\": [\n"
            "    \"/home/u/Docs\",\n"
            "    \"/home/u/a\\\\b \\\"quoted\\\" caf\xC3\xA9 \xE6\x97\xA5\"\n"
            "  ],\n"
            "  \"exclusions\": [],\n"
            "  \"storage_policy\": {\n"
            "    \"FixedBytes\": 1073741824\n"
            "  },\n"
            "  \"launch_at_login\": false,\n"
            "  \"protection_paused\": true\n"
            "}");
  // One entry means that neither the temporary file nor a backup outlives a successful write.
  EXPECT_EQ(folder_contents(folder.path()).size(), 1u);
}

TEST(SettingsFile, WritesUnitPoliciesAsStrings) {
  AppSettings settings;
  settings.storage_policy = StoragePolicy::unbounded();
  EXPECT_EQ(*settings_to_json_text(settings),
            "{\n  \"schema_version\": 2,\n  \"onboarding_complete\": false,\n"
            "  \"protected_roots\": [],\n  \"exclusions\": [],\n"
            "  \"storage_policy\": \"UnboundedWithSafetyReserve\",\n"
            "  \"launch_at_login\": false,\n  \"protection_paused\": false\n}");
  settings.storage_policy = StoragePolicy::automatic();
  // Looks at the policy line alone, since the rest of the text is the same as in the comparison
  // above.
  EXPECT_NE(settings_to_json_text(settings)->find("\"storage_policy\": \"Automatic\",\n"),
            std::string::npos);
}

TEST(SettingsFile, RoundTripsEveryPolicy) {
  TempFolder folder;
  // The folder "nested" does not exist yet, so the first write has to create it. The later rounds
  // replace the file of the round before.
  const auto path = folder / "nested" / "settings.json";
  for (const StoragePolicy& policy :
       {StoragePolicy::automatic(), StoragePolicy::fixed(0), StoragePolicy::unbounded()}) {
    // fixed(0) is the edge case among the policies: a quota of zero has to come back as a fixed
    // quota and not turn into one of the policies without a number.
    AppSettings settings = sample_settings();
    settings.storage_policy = policy;
    settings.exclusions = {"/home/u/Docs/build"};
    settings.launch_at_login = true;
    ASSERT_TRUE(write_settings(path, settings));
    const SettingsFileRead read = read_settings_file(path);
    // The read returns a variant; checking the alternative first keeps std::get from throwing when
    // the file was not usable.
    ASSERT_TRUE(std::holds_alternative<AppSettings>(read));
    EXPECT_EQ(std::get<AppSettings>(read), settings);
  }
  EXPECT_EQ(folder_contents(folder / "nested").size(), 1u);
}

TEST(SettingsFile, FirstWriteNeverCreatesABackup) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  std::vector<std::string> destinations;
  {
    HookGuard hook([&](platform::FileOp op, const std::filesystem::path& target) {
      // Records just the operations that give a file its name in the folder. A backup step would
      // add "settings.json.bak" to the list, whichever of these operations made it.
      if (op == platform::FileOp::kReplace || op == platform::FileOp::kInstall ||
          op == platform::FileOp::kCreateExclusive) {
        destinations.push_back(target.filename().string());
      }
      return 0;
    });
    ASSERT_TRUE(write_settings(path, AppSettings{}));
  }
  EXPECT_EQ(destinations, (std::vector<std::string>{"settings.json.tmp", "settings.json"}));
}

// Every step that changes the disk, in order: the new text is flushed before
// the old file moves, and each move is followed by a flush of its folder.
TEST(SettingsFile, FlushesTheTextAndTheFolderAfterEveryMove) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  // The first write puts an old file in place, because the moves to and from the backup happen
  // only when there is one to replace.
  ASSERT_TRUE(write_settings(path, AppSettings{}));
  std::vector<std::string> steps;
  {
    HookGuard hook([&](platform::FileOp op, const std::filesystem::path& target) {
      // Indexed by the numeric value of the enum, so the names must stand in the order in which
      // platform::FileOp declares its values. Writes and flushes arrive with an empty target,
      // which is why they show up without a file name.
      const char* names[] = {"create", "write", "sync", "install", "replace", "remove"};
      steps.push_back(std::string(names[static_cast<int>(op)]) +
                      (target.empty() ? "" : " " + target.filename().string()));
      return 0;
    });
    ASSERT_TRUE(write_settings(path, sample_settings()));
  }
#ifdef _WIN32
  // A move written through (MOVEFILE_WRITE_THROUGH) is on disk when it returns:
  // Windows has no folder to flush.
  EXPECT_EQ(steps, (std::vector<std::string>{"remove settings.json.tmp", "create settings.json.tmp",
                                             "write", "sync", "replace settings.json.bak",
                                             "replace settings.json", "remove settings.json.bak"}));
#else
  // The leading removal is attempted even though no temporary file exists here; it clears one left
  // by an earlier failed write. The backup is deleted last, once the new file is in place and its
  // folder flushed, so until then the old contents can still be found on disk.
  EXPECT_EQ(steps, (std::vector<std::string>{"remove settings.json.tmp", "create settings.json.tmp",
                                             "write", "sync", "replace settings.json.bak", "sync",
                                             "replace settings.json", "sync",
                                             "remove settings.json.bak"}));
#endif
  EXPECT_EQ(folder_contents(folder.path()),
            (Files{{"settings.json", *settings_to_json_text(sample_settings())}}));
}

TEST(SettingsFile, RefusesAPathThatIsNotUnicodeBeforeCreatingTheTemporaryFile) {
  TempFolder folder;
  AppSettings settings;
#ifdef _WIN32
  // An unpaired surrogate, which a Windows name may hold.
  settings.exclusions = {std::wstring(L"C:\\u\\bad") + wchar_t{0xD800} + L"name"};
#else
  // 0xFF cannot be part of UTF-8, yet a Linux file name may contain it.
  settings.exclusions = {"/home/u/bad\xFFname"};
#endif
  auto written = write_settings(folder / "settings.json", settings);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().chain(), "path contains invalid UTF-8 characters");
  // Not even the temporary file exists: the settings are turned into text before anything on disk
  // is touched.
  EXPECT_TRUE(folder_contents(folder.path()).empty());
}

// A full disk while the new text is written: the previous file is untouched,
// the temporary file stays, and the error is the system's text alone.
TEST(SettingsFile, FailedTemporaryWriteLeavesThePreviousFile) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  ASSERT_TRUE(write_settings(path, AppSettings{}));
  const std::string before = read_text(path);
  Status written;
  {
    // Only the write step fails. Creating the temporary file has already succeeded by then, which
    // is why it is still there afterwards.
    HookGuard hook([](platform::FileOp op, const std::filesystem::path&) {
      return op == platform::FileOp::kWrite ? ENOSPC : 0;
    });
    written = write_settings(path, sample_settings());
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().chain(), "No space left on device (os error 28)");
  EXPECT_EQ(read_text(path), before);
  EXPECT_TRUE(std::filesystem::exists(folder / "settings.json.tmp"));
  // No backup appears because the old file is moved only after the new text has been written and
  // flushed.
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.bak"));
}

// The old file went aside to the backup, then the new one could not be moved
// into place: the old contents come back under the settings name.
TEST(SettingsFile, FailedFinalRenamePutsThePreviousContentsBack) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  ASSERT_TRUE(write_settings(path, AppSettings{}));
  const std::string before = read_text(path);
  bool backup_held_previous = false;
  Status written;
  {
    HookGuard hook([&](platform::FileOp op, const std::filesystem::path& target) {
      // A save makes two replace moves: the old file to the backup name, then the temporary file
      // to the settings name. Comparing the target lets the first through and refuses the second.
      // The hook would refuse any further replace onto the settings name too, so putting the old
      // file back cannot depend on that same operation.
      if (op != platform::FileOp::kReplace || target != path) return 0;
      // The hook runs before the move it is asked about, so this sees the moment in between: the
      // old text sits under the backup name and nothing under the settings name.
      backup_held_previous =
          read_text(folder / "settings.json.bak") == before && !std::filesystem::exists(path);
      return EIO;
    });
    written = write_settings(path, sample_settings());
  }
  ASSERT_FALSE(written);
  // The system's error alone, with no context; the chain says where.
  EXPECT_EQ(written.error().messages(),
            std::vector<std::string>{"Input/output error (os error 5)"});
  EXPECT_EQ(written.error().chain(), "move " + (folder / "settings.json.tmp").string() + " to " +
                                         path.string() + ": Input/output error (os error 5)");
  EXPECT_TRUE(backup_held_previous);
  EXPECT_EQ(read_text(path), before);
  // The backup was moved back and not copied, so its name is free again.
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.bak"));
  // The new text survives in the temporary file, complete, although the save failed.
  EXPECT_EQ(read_text(folder / "settings.json.tmp"), *settings_to_json_text(sample_settings()));
}

TEST(SettingsFile, FailedMoveAsideLeavesTheTemporaryFile) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  ASSERT_TRUE(write_settings(path, AppSettings{}));
  const std::string before = read_text(path);
  Status written;
  {
    HookGuard hook([&](platform::FileOp op, const std::filesystem::path& target) {
      // Fails the first of the two moves. The old file never leaves its place, so nothing has to
      // be restored.
      return op == platform::FileOp::kReplace && target.extension() == ".bak" ? EACCES : 0;
    });
    written = write_settings(path, sample_settings());
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().messages(),
            std::vector<std::string>{"Permission denied (os error 13)"});
  EXPECT_EQ(written.error().chain(), "move " + path.string() + " to " +
                                         (folder / "settings.json.bak").string() +
                                         ": Permission denied (os error 13)");
  EXPECT_EQ(read_text(path), before);
  // The temporary file is kept after this failure as well, just as when the write or the final
  // move fails.
  EXPECT_TRUE(std::filesystem::exists(folder / "settings.json.tmp"));
}

TEST(SettingsFile, AStaleBackupIsReplacedAndRemoved) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  ASSERT_TRUE(write_settings(path, AppSettings{}));
  // The stale backup is made by the writer itself and then renamed, so that it holds valid
  // settings. A damaged backup would be kept under an ".unusable" name, and the folder would not
  // end up with a single file.
  ASSERT_TRUE(write_settings(folder / "other.json", sample_settings()));
  std::filesystem::rename(folder / "other.json", folder / "settings.json.bak");
  ASSERT_TRUE(write_settings(path, sample_settings()));
  EXPECT_EQ(folder_contents(folder.path()),
            (Files{{"settings.json", *settings_to_json_text(sample_settings())}}));
}

// A file the last start could not use is kept beside the new one, so a
// write never drops the user's earlier choices unseen.
TEST(SettingsFile, KeepsACopyOfAnUnusableFileBeforeReplacingIt) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  // Well-formed JSON, but with a schema this code does not support: a file from a different schema
  // counts as unusable just like a damaged one.
  write_text(path, "{\"schema_version\": 3, \"protected_roots\": [\"/x\"]}");
  write_text(folder / "settings.json.bak", "{");
  ASSERT_TRUE(write_settings(path, AppSettings{}));
  // Copies are numbered separately for each name, so the settings file and the backup both get the
  // suffix 1.
  EXPECT_EQ(
      folder_contents(folder.path()),
      (Files{{"settings.json", *settings_to_json_text(AppSettings{})},
             {"settings.json.unusable-1", "{\"schema_version\": 3, \"protected_roots\": [\"/x\"]}"},
             {"settings.json.bak.unusable-1", "{"}}));

  // "[]" parses as JSON but holds no settings. The number 1 is already taken, so this copy becomes
  // number 2 and the first one is not overwritten.
  write_text(path, "[]");
  ASSERT_TRUE(write_settings(path, sample_settings()));
  EXPECT_EQ(read_text(folder / "settings.json.unusable-2"), "[]");
  EXPECT_EQ(read_text(path), *settings_to_json_text(sample_settings()));
}

// Whatever stands in place of settings.json or its backup, a save, pause or
// resume writes the new file, keeping the old entry aside unchanged: nothing
// of ours may block the write or be left half done.
TEST(SettingsFile, AnUnusableEntryInPlaceNeverBlocksTheWrite) {
  // make() creates the obstacle at the path it is given, and kept_as is the file type the entry
  // must still have after it was moved aside.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    platform::FileType kept_as;
  };
  std::vector<Case> cases = {
      {"a folder with a file in it",
       [](const std::filesystem::path& at) {
         // The folder is not empty, so it could not be removed with a plain rmdir or replaced by a
         // rename; it has to be moved as a whole.
         std::filesystem::create_directory(at);
         write_text(at / "inside", "x");
       },
       platform::FileType::kDirectory},
      {"a file longer than any settings",
       [](const std::filesystem::path& at) {
         // One byte above the limit, the smallest size that must be refused.
         write_text(at, std::string(kSettingsFileMaxBytes + 1, ' '));
       },
       platform::FileType::kRegular},
  };
#ifndef _WIN32
  // Reading /dev/zero never reaches an end, so a writer that follows the link and reads without a
  // limit would hang here.
  cases.push_back(
      {"a link to /dev/zero",
       [](const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/zero", at); },
       platform::FileType::kSymlink});
#endif
  for (const Case& c : cases) {
    // Each obstacle is tried in both places. In the backup round there is no settings file at all,
    // so the write must deal with the backup even when it has no old settings to move.
    for (const char* name : {"settings.json", "settings.json.bak"}) {
      SCOPED_TRACE(std::string(c.name) + " as " + name);
      TempFolder folder;
      const auto path = folder / "settings.json";
      c.make(folder / name);
      ASSERT_TRUE(write_settings(path, sample_settings()));
      EXPECT_EQ(read_text(path), *settings_to_json_text(sample_settings()));
      EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.tmp"));
      EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.bak"));
      // lstat does not follow links, so for the link case this proves that the link itself was
      // kept and not a copy of what it points to.
      auto kept = platform::lstat_path(folder / (std::string(name) + ".unusable-1"));
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->type, c.kept_as);
    }
  }
}

// Each write that finds an unusable file keeps it; the oldest copies make room
// so the folder never fills with them.
TEST(SettingsFile, KeepsAtMostAFewUnusableCopiesTheNewestOnes) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  // Two rounds more than the limit, so the two oldest copies have to go. With the limit of 3 that
  // the expected set below implies, the rounds are 1 to 5 and "damaged 1" and "damaged 2"
  // disappear.
  for (int round = 1; round <= kKeptUnusableCopies + 2; ++round) {
    write_text(path, "damaged " + std::to_string(round));
    // Distinct times, so the oldest copy is plain to see.
    const auto when =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(10 - round);
    // Round 1 is dated nine hours back and round 5 five hours back, so a later round is newer. The
    // dates are set before the write, so the kept copies must carry the time of the original file
    // for the right ones to be dropped.
    std::filesystem::last_write_time(path, when);
    ASSERT_TRUE(write_settings(path, sample_settings()));
  }
  EXPECT_EQ(read_text(path), *settings_to_json_text(sample_settings()));
  // Collects contents and not names, so the test does not fix which number a new copy gets once
  // older ones are gone.
  std::set<std::string> kept;
  for (const auto& [name, content] : folder_contents(folder.path())) {
    if (name != "settings.json") kept.insert(content);
  }
  // Spelled out for a limit of 3; changing kKeptUnusableCopies means changing this set.
  EXPECT_EQ(kept, (std::set<std::string>{"damaged 3", "damaged 4", "damaged 5"}));
  // The additional entry is settings.json itself.
  EXPECT_EQ(folder_contents(folder.path()).size(), static_cast<size_t>(kKeptUnusableCopies) + 1);
}

// A user's unreadable settings file is moved aside like any unusable one (made
// unreadable by its permission bits, for another user: Linux only).
#ifndef _WIN32
TEST(SettingsFile, AnUnreadableFileGivesWayToTheWrite) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  // The contents are valid, so the permission bits alone make the file unusable.
  write_text(path, *settings_to_json_text(AppSettings{}));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Root can read a file whatever its permission bits say, so the check has to run as another
  // user. That user needs rights on the folder, because renaming a file depends on the folder's
  // permissions and not on those of the file.
  ASSERT_TRUE(platform::testing::give_to_unprivileged(folder.path()));
  // The body reports through a string that names the step that went wrong; the expectations are
  // checked outside, on the result.
  auto outcome = platform::testing::run_unprivileged([&] {
    const LoadedSettings loaded = load_settings(path);
    if (!loaded.warning) return std::string("no warning");
    if (loaded.warning->find(path.string() + " could not be read: Permission denied") ==
        std::string::npos) {
      return "warning: " + *loaded.warning;
    }
    auto written = write_settings(path, sample_settings());
    return written ? std::string("written") : "write failed: " + written.error().chain();
  });
  // An error here means that the body could not be run as another user, which says nothing about
  // the settings code, so the test is skipped and not failed.
  if (!outcome) GTEST_SKIP() << outcome.error().chain();
  EXPECT_EQ(*outcome, "written");
  EXPECT_EQ(read_text(path), *settings_to_json_text(sample_settings()));
  EXPECT_EQ(read_text(folder / "settings.json.unusable-1"), *settings_to_json_text(AppSettings{}));
}
#endif

TEST(LoadSettings, FirstStartGivesDefaultsAndCreatesNothing) {
  TempFolder folder;
  // Having no file at all is a normal start and not a problem, so there is no warning.
  const LoadedSettings loaded = load_settings(folder / "settings.json");
  EXPECT_EQ(loaded.settings, AppSettings{});
  EXPECT_EQ(loaded.warning, std::nullopt);
  // Loading does not write the defaults to disk; the file first appears with the first save.
  EXPECT_TRUE(folder_contents(folder.path()).empty());
}

TEST(LoadSettings, ReadsTheSettingsFile) {
  TempFolder folder;
  ASSERT_TRUE(write_settings(folder / "settings.json", sample_settings()));
  const LoadedSettings loaded = load_settings(folder / "settings.json");
  EXPECT_EQ(loaded.settings, sample_settings());
  EXPECT_EQ(loaded.warning, std::nullopt);
}

// Each state of the three files, the settings and warning it loads with, and
// the files exactly as they were afterwards.
TEST(LoadSettings, DamagedStatesTable) {
  const std::string valid = *settings_to_json_text(sample_settings());
  // The same settings as a list, matched by position: schema, onboarding, roots, exclusions,
  // policy. The last two of the seven elements may be left out and then take their defaults, as
  // from_array expects.
  std::string array_form = "[2, true, [\"/home/u/Docs\"], [], \"Automatic\"]";
  AppSettings from_array;
  from_array.onboarding_complete = true;
  from_array.protected_roots = {"/home/u/Docs"};

  struct Case {
    const char* name;
    Files files;
    AppSettings settings;
    // Expected problems in the order they are reported, settings file before backup, joined by ";
    // ".
    std::string problems;  // empty: no warning; {} stands for the folder
  };
  // A valid backup replaces a missing or damaged settings file without a warning; defaults come
  // with a warning that names what was wrong. A temporary file is never loaded, even when its text
  // is valid, and is mentioned only when it is the sole file. In the first schema 3 case
  // protected_roots has the wrong type, yet only the schema is reported, so the version is checked
  // before the other fields.
  const std::vector<Case> cases = {
      {"only the backup", {{"settings.json.bak", valid}}, sample_settings(), ""},
      {"damaged main, valid backup",
       {{"settings.json", "{"}, {"settings.json.bak", valid}},
       sample_settings(),
       ""},
      {"array form", {{"settings.json", array_form}}, from_array, ""},
      {"only the temporary file",
       {{"settings.json.tmp", valid}},
       AppSettings{},
       "{}settings.json.tmp is an incomplete settings write and was not promoted automatically"},
      {"damaged main and the temporary file",
       {{"settings.json", "{"}, {"settings.json.tmp", valid}},
       AppSettings{},
       "{}settings.json is not valid settings JSON: parse error at line 1, column 2: syntax "
       "error while parsing object key - unexpected end of input; expected string literal"},
      {"both damaged",
       {{"settings.json", "[1, 2]"}, {"settings.json.bak", "{\"schema_version\": 2, \"x\": 1}"}},
       AppSettings{},
       "{}settings.json does not contain valid Tidewell settings: invalid length 2, expected "
       "struct AppSettings with 7 elements; {}settings.json.bak does not contain valid Tidewell "
       "settings: missing field `onboarding_complete`"},
      {"duplicate key",
       {{"settings.json",
         "{\"schema_version\": 2, \"onboarding_complete\": true, \"onboarding_complete\": "
         "false, \"protected_roots\": [], \"exclusions\": [], \"storage_policy\": "
         "\"Automatic\"}"}},
       AppSettings{},
       "{}settings.json does not contain valid Tidewell settings: duplicate field "
       "`onboarding_complete`"},
      {"array too long",
       {{"settings.json", "[2, true, [], [], \"Automatic\", false, false, 1]"}},
       AppSettings{},
       "{}settings.json does not contain valid Tidewell settings: invalid length 8, expected "
       "fewer elements in array"},
      {"schema 3",
       {{"settings.json", "{\"schema_version\": 3, \"protected_roots\": 7}"}},
       AppSettings{},
       "{}settings.json uses unsupported settings schema 3 (supported 2)"},
      {"schema 3 as an array",
       {{"settings.json", "[3, true, [], [], \"Automatic\"]"}},
       AppSettings{},
       "{}settings.json uses unsupported settings schema 3 (supported 2)"},
      {"a folder in place of the file",
       {{"settings.json.bak", "{"}},
       AppSettings{},
       "{}settings.json could not be read: Is a directory (os error 21); {}settings.json.bak is "
       "not valid "
       "settings JSON: parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    for (const auto& [name, content] : c.files) write_text(folder / name, content);
    // Files can only describe regular files, so this case gets its folder here. It is picked by
    // its name, which must match the table entry exactly.
    if (std::string(c.name) == "a folder in place of the file") {
      std::filesystem::create_directory(folder / "settings.json");
    }
    // Counting uses this iterator up, since copies of a directory iterator share their position;
    // the count after loading therefore starts a new one.
    const auto before = std::filesystem::directory_iterator(folder.path());
    const size_t entries_before =
        static_cast<size_t>(std::distance(before, std::filesystem::directory_iterator()));

    const LoadedSettings loaded = load_settings(folder / "settings.json");

    EXPECT_EQ(loaded.settings, c.settings);
    if (c.problems.empty()) {
      EXPECT_EQ(loaded.warning, std::nullopt);
    } else {
      std::string expected = c.problems;
      // Puts the folder of this run in place of every {}: "{}settings.json" becomes the full path
      // of that file. The search starts over each time and ends when no {} is left.
      for (size_t at = expected.find("{}"); at != std::string::npos; at = expected.find("{}")) {
        expected.replace(at, 2, path_bytes(folder.path()) + kPathSeparator);
      }
      EXPECT_EQ(loaded.warning, kRecoveryLead + expected);
    }
    const size_t entries_after = static_cast<size_t>(std::distance(
        std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()));
    // An equal count together with unchanged contents shows that loading neither added, removed
    // nor rewrote a file, even when it found damage.
    EXPECT_EQ(entries_after, entries_before);
    for (const auto& [name, content] : c.files) EXPECT_EQ(read_text(folder / name), content);
  }
}

}  // namespace
}  // namespace tidewell::service
