// Restores that must not leak a private file, write outside the folder they
// were meant for, spin on a link or hide why they failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <functional>

#include "file_support.h"
#include "service_fixture.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/service/restore.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/pins.h"

namespace tidewell::service::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

#ifndef _WIN32
uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<uint32_t>(st.st_mode & 07777);
}
#endif

// Names in folder that a restore made for itself.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tidewell-restore-")) found.push_back(name);
  }
  return found;
}

class RestoreSafetyTest : public ServiceTest {
 protected:
  Status restore(const storage::VersionRecord& v, const fs::path& destination, bool preserve) {
    return restore_version(*state_, v.id.to_string(), destination.string(), preserve);
  }
  Result<std::string> copy(const storage::VersionRecord& v, const fs::path& original) {
    return restore_as_copy(*state_, v.id.to_string(), original.string());
  }
  int64_t versions_of(const fs::path& path) {
    return count("SELECT COUNT(*) FROM versions WHERE path = '" + path.string() + "'");
  }
  bool pinned(const storage::VersionRecord& v) { return storage::is_version_pinned(*store_, v.id); }
  // The file a restore in place (preserving) or as a copy wrote.
  Result<fs::path> restore_or_copy(const storage::VersionRecord& v, const fs::path& file,
                                   bool as_copy) {
    if (as_copy) return copy(v, file).map([](const std::string& made) { return fs::path(made); });
    TW_RETURN_IF_ERROR(restore(v, file, true));
    return file;
  }
};

#ifndef _WIN32
// A file's bits come back whatever happened to it: the present file's when it
// is there, the ones recorded with its version when it was deleted.
TEST_F(RestoreSafetyTest, PermissionBitsSurviveInPlaceAndAsACopyPresentOrDeleted) {
  int n = 0;
  for (const uint32_t bits : {0600u, 0700u, 0644u}) {
    for (const bool deleted : {false, true}) {
      for (const bool as_copy : {false, true}) {
        SCOPED_TRACE(::testing::Message() << std::oct << bits << (deleted ? " deleted" : " present")
                                          << (as_copy ? " as a copy" : " in place"));
        const fs::path file = write_file("keys/secret-" + std::to_string(++n) + ".txt", "one");
        fs::permissions(file, fs::perms(bits));
        const storage::VersionRecord v1 = capture(file);
        if (deleted) {
          fs::remove(file);
        } else {
          write_file(file, "two");
        }
        auto made = restore_or_copy(v1, file, as_copy);
        ASSERT_TRUE(made) << made.error().chain();
        const fs::path restored = *made;
        EXPECT_EQ(read_text(restored), "one");
        EXPECT_EQ(mode_of(restored), bits);
      }
    }
  }
}

// A version stored before bits were recorded restores a deleted file as any
// new file is made.
// Set-uid and set-gid never come back, whether the bits come from the present
// file or from the version.
TEST_F(RestoreSafetyTest, SetUidAndSetGidAreDroppedInPlaceAndAsACopyPresentOrDeleted) {
  int n = 0;
  for (const uint32_t bits : {04755u, 06755u, 02711u}) {
    for (const bool deleted : {false, true}) {
      for (const bool as_copy : {false, true}) {
        SCOPED_TRACE(::testing::Message() << std::oct << bits << (deleted ? " deleted" : " present")
                                          << (as_copy ? " as a copy" : " in place"));
        const fs::path file = write_file("bin/tool-" + std::to_string(++n), "one");
        fs::permissions(file, fs::perms(bits));
        ASSERT_EQ(mode_of(file), bits);
        const storage::VersionRecord v1 = capture(file);
        if (deleted) {
          fs::remove(file);
        } else {
          write_file(file, "two");
          fs::permissions(file, fs::perms(bits));
        }
        auto made = restore_or_copy(v1, file, as_copy);
        ASSERT_TRUE(made) << made.error().chain();
        const fs::path restored = *made;
        EXPECT_EQ(read_text(restored), "one");
        EXPECT_EQ(mode_of(restored), bits & 01777);
      }
    }
  }
}

// Over a file that is there, its owner's bits stay, but group and other get no
// more than the version recorded: a file captured private never comes back
// readable by others because the file now in its place is.
TEST_F(RestoreSafetyTest, APrivateVersionComesBackPrivateOverAWiderFile) {
  struct Case {
    uint32_t recorded;
    uint32_t present;
    uint32_t restored;
  };
  const Case cases[] = {
      {0600u, 0644u, 0600u}, {0600u, 0666u, 0600u}, {0640u, 0705u, 0700u},
      {0644u, 0600u, 0600u}, {0755u, 0644u, 0644u},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool as_copy : {false, true}) {
      SCOPED_TRACE(::testing::Message() << std::oct << c.recorded << " now " << c.present
                                        << (as_copy ? " as a copy" : " in place"));
      const fs::path file = write_file("keys/key-" + std::to_string(++n) + ".txt", "one");
      fs::permissions(file, fs::perms(c.recorded));
      const storage::VersionRecord v1 = capture(file);
      write_file(file, "two");
      fs::permissions(file, fs::perms(c.present));
      auto made = restore_or_copy(v1, file, as_copy);
      ASSERT_TRUE(made) << made.error().chain();
      const fs::path restored = *made;
      EXPECT_EQ(read_text(restored), "one");
      EXPECT_EQ(mode_of(restored), c.restored);
    }
  }
}

// A deleted file whose versions were stored before bits were kept comes back
// owner-only, in place and as a copy, whatever the umask would give a new
// file: too private can be mended by its owner, exposed cannot be taken back.
TEST_F(RestoreSafetyTest, AVersionWithoutRecordedBitsOfADeletedFileRestoresOwnerOnly) {
  int n = 0;
  for (const bool as_copy : {false, true}) {
    SCOPED_TRACE(as_copy ? "as a copy" : "in place");
    const fs::path file = write_file("old-" + std::to_string(++n) + ".txt", "from an older store");
    fs::permissions(file, fs::perms(0600));
    const storage::VersionRecord v1 = capture(file);
    exec("UPDATE versions SET permission_bits = NULL");
    fs::remove(file);
    const mode_t mask = ::umask(022);

    auto made = restore_or_copy(v1, file, as_copy);
    ::umask(mask);
    ASSERT_TRUE(made) << made.error().chain();
    EXPECT_EQ(read_text(*made), "from an older store");
    EXPECT_EQ(mode_of(*made), 0600u);
  }
}

// With a present file and no recorded bits, the present file's bits hold.
TEST_F(RestoreSafetyTest, AVersionWithoutRecordedBitsTakesThePresentFilesBits) {
  const fs::path file = write_file("old.txt", "from an older store");
  const storage::VersionRecord v1 = capture(file);
  exec("UPDATE versions SET permission_bits = NULL");
  write_file(file, "now");
  fs::permissions(file, fs::perms(0640));

  ASSERT_TRUE(restore(v1, file, true));
  EXPECT_EQ(read_text(file), "from an older store");
  EXPECT_EQ(mode_of(file), 0640u);
}
#endif

TEST_F(RestoreSafetyTest, DestinationsOutsideTheVersionsPlaceAreRefused) {
  const fs::path file = write_file("sub/f.txt", "stored");
  const storage::VersionRecord v1 = capture(file);
  fs::create_directories(dir_ / "victim");
  const fs::path victim = write_file(dir_ / "victim" / "f.txt", "outside");
  const fs::path unprotected = dir_ / "other" / "f.txt";
  const fs::path elsewhere = fs::temp_directory_path() / "tidewell-escape.txt";
  struct Case {
    const char* name;
    fs::path destination;
    std::string error;  // empty: restored
  };
  const Case cases[] = {
      {"its own path", file, ""},
      {"another name in a protected folder", src_ / "sub" / "g.txt", ""},
      {"\"..\" components", src_ / ".." / ".." / "escape.txt",
       "destination contains \"..\": " + (src_ / ".." / ".." / "escape.txt").string()},
      {"\"..\" that stays inside", src_ / "sub" / ".." / "f.txt",
       "destination contains \"..\": " + (src_ / "sub" / ".." / "f.txt").string()},
      {"absolute path elsewhere", elsewhere,
       "destination is outside the protected folders: " + elsewhere.string()},
      {"outside every protected folder", unprotected,
       "destination is outside the protected folders: " + unprotected.string()},
      {"the protected folder itself", src_,
       "destination is outside the protected folders: " + src_.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto restored = restore(v1, c.destination, true);
    if (c.error.empty()) {
      ASSERT_TRUE(restored) << restored.error().chain();
      EXPECT_EQ(read_text(c.destination), "stored");
    } else {
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().outermost(), c.error);
      auto copied = copy(v1, c.destination);
      ASSERT_FALSE(copied);
    }
    EXPECT_FALSE(pinned(v1));
  }
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "other"));
  EXPECT_EQ(read_text(victim), "outside");
}

#ifndef _WIN32
// The folder of a captured file is swapped for a link to another folder: the
// restore neither writes there nor records the outside file in the history.
TEST_F(RestoreSafetyTest, AFolderSwappedForALinkIsRefusedInPlaceAndAsACopy) {
  const fs::path file = write_file("sub/f.txt", "stored");
  const storage::VersionRecord v1 = capture(file);
  fs::create_directories(dir_ / "victim");
  const fs::path victim = write_file(dir_ / "victim" / "f.txt", "outside");
  fs::rename(src_ / "sub", src_ / "sub.old");
  fs::create_directory_symlink(dir_ / "victim", src_ / "sub");
  const std::string refusal =
      "a folder on the way to the destination is a link: " + (src_ / "sub").string();

  for (const bool preserve : {true, false}) {
    auto restored = restore(v1, file, preserve);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().outermost(), refusal);
  }
  auto copied = copy(v1, file);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().outermost(),
            "a folder on the way to the original path is a link: " + (src_ / "sub").string());

  EXPECT_EQ(read_text(victim), "outside");
  EXPECT_THAT(names_in(dir_ / "victim"), ElementsAre("f.txt"));
  EXPECT_EQ(versions_of(file), 1);
  EXPECT_FALSE(pinned(v1));
  // A link deeper down is refused as well.
  fs::remove(src_ / "sub");
  fs::create_directories(src_ / "sub" / "deeper");
  fs::create_directory_symlink(dir_ / "victim", src_ / "sub" / "deeper" / "down");
  auto deeper = restore(v1, src_ / "sub" / "deeper" / "down" / "f.txt", true);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().outermost(), "a folder on the way to the destination is a link: " +
                                            (src_ / "sub" / "deeper" / "down").string());
  EXPECT_EQ(read_text(victim), "outside");
}

// Whatever sits at the destination instead of a file, the restore ends at
// once, leaves it as it was and leaves no temporary file.
TEST_F(RestoreSafetyTest, ALinkOrFolderAtTheDestinationEndsTheRestoreCleanly) {
  const fs::path file = write_file("notes.txt", "stored notes");
  const storage::VersionRecord v1 = capture(file);
  fs::remove(file);
  const fs::path other = write_file("other.txt", "another file");
  fs::create_directories(src_ / "folder");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  const std::string is_link = "destination is a link, not a file: " + file.string();
  const Case cases[] = {
      {"link to nothing", [&] { fs::create_symlink("/nonexistent/x", file); }, is_link},
      {"link to a folder", [&] { fs::create_directory_symlink(src_ / "folder", file); }, is_link},
      {"link to another file", [&] { fs::create_symlink(other, file); }, is_link},
      {"link to itself", [&] { fs::create_symlink(file, file); }, is_link},
      {"links in a loop",
       [&] {
         fs::create_symlink(src_ / "loop", file);
         fs::create_symlink(file, src_ / "loop");
       },
       is_link},
      {"a folder", [&] { fs::create_directory(file); },
       "destination is a folder, not a file: " + file.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    for (const bool preserve : {true, false}) {
      auto restored = restore(v1, file, preserve);
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().outermost(), c.error);
    }
    EXPECT_TRUE(fs::is_symlink(file) || fs::is_directory(file));
    EXPECT_EQ(read_text(other), "another file");
    EXPECT_THAT(temporaries_in(src_), IsEmpty());
    EXPECT_FALSE(pinned(v1));
    fs::remove(file);
    fs::remove(src_ / "loop");
  }
  EXPECT_EQ(versions_of(file), 1);
}

// A link that appears at the destination while the version streams is met by
// the move, which ends instead of retrying for ever.
TEST_F(RestoreSafetyTest, ALinkAppearingWhileStreamingEndsTheRestore) {
  const fs::path file = write_file("notes.txt", "stored notes");
  const storage::VersionRecord v1 = capture(file);
  fs::remove(file);
  FileHookGuard hook([&](platform::FileOp op, const fs::path& path) {
    if (op == platform::FileOp::kCreateExclusive &&
        path.filename().string().starts_with(".tidewell-restore-") && !fs::is_symlink(file)) {
      fs::create_symlink("/nonexistent/x", file);
    }
    return 0;
  });

  auto restored = restore(v1, file, true);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().outermost(), "destination is a link, not a file: " + file.string());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_THAT(temporaries_in(src_), IsEmpty());
}
#endif

// A name that keeps answering "exists" without anything there to preserve
// cannot keep the restore busy.
TEST_F(RestoreSafetyTest, AMoveThatKeepsFindingTheNameTakenIsBounded) {
  if (testing_support::wine_moves_creation_times())
    GTEST_SKIP() << testing_support::kWineMovesCreationTimes;
  const fs::path file = write_file("notes.txt", "stored notes");
  const storage::VersionRecord v1 = capture(file);
  fs::remove(file);
  int installs = 0;
  FileHookGuard hook([&](platform::FileOp op, const fs::path&) {
    if (op != platform::FileOp::kInstall) return 0;
    ++installs;
    return EEXIST;
  });

  auto restored = restore(v1, file, false);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().outermost(),
            "destination changed while the version was being restored: " + file.string());
  EXPECT_GT(installs, 1);
  EXPECT_LT(installs, 100);
  EXPECT_THAT(temporaries_in(src_), IsEmpty());
}

// A copy's name exists only once the copy is whole: a crash while the version
// streams leaves no empty copy behind, and a name a user's file takes meanwhile
// is skipped, that file untouched.
TEST_F(RestoreSafetyTest, ACopyTakesItsNameOnlyWhenWholeAndSkipsANameTakenMeanwhile) {
  const fs::path file = write_file("docs/a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  const fs::path first = src_ / "docs" / "a (restored).txt";
  bool streaming_seen = false;
  FileHookGuard hook([&](platform::FileOp op, const fs::path& path) {
    if (op == platform::FileOp::kCreateExclusive &&
        path.filename().string().starts_with(".tidewell-restore-")) {
      streaming_seen = true;
      EXPECT_THAT(names_in(src_ / "docs"), ElementsAre("a.txt"));
      std::ofstream(first) << "the user's";
    }
    return 0;
  });

  auto copied = copy(v1, file);
  ASSERT_TRUE(copied) << copied.error().chain();
  EXPECT_TRUE(streaming_seen);
  EXPECT_EQ(*copied, (src_ / "docs" / "a (restored 2).txt").string());
  EXPECT_EQ(read_text(*copied), "content");
  EXPECT_EQ(read_text(first), "the user's");
  EXPECT_THAT(temporaries_in(src_ / "docs"), IsEmpty());
}

// Every name answering "exists" ends the copy after a bounded number of tries.
TEST_F(RestoreSafetyTest, ACopyWhoseEveryNameIsTakenIsBounded) {
  if (testing_support::wine_moves_creation_times())
    GTEST_SKIP() << testing_support::kWineMovesCreationTimes;
  const fs::path file = write_file("docs/a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  int installs = 0;
  FileHookGuard hook([&](platform::FileOp op, const fs::path&) {
    if (op != platform::FileOp::kInstall) return 0;
    ++installs;
    return EEXIST;
  });

  auto copied = copy(v1, file);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().outermost(),
            "no free name for the restored copy in " + (src_ / "docs").string());
  EXPECT_GT(installs, kNumberedCopyNames);
  EXPECT_LT(installs, kNumberedCopyNames + 10);
  EXPECT_THAT(names_in(src_ / "docs"), ElementsAre("a.txt"));
}

// A file where a folder should be: the message names the folder that could
// not be reached, not just the system's reason.
TEST_F(RestoreSafetyTest, AFolderThatCannotBeReachedIsNamed) {
  const fs::path file = write_file("docs/a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  const fs::path blocked = src_ / "docs" / "a.txt";

  auto restored = restore(v1, blocked / "b.txt", true);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().outermost(),
            "cannot reach the folder of the destination: " + blocked.string());
  EXPECT_TRUE(restored.error().is_io(ENOTDIR));
  EXPECT_EQ(read_text(file), "content");
}

TEST_F(RestoreSafetyTest, ACopyIntoADeletedFolderMakesTheFolderAsARestoreInPlaceDoes) {
  const fs::path file = write_file("gone/deeper/a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  fs::remove_all(src_ / "gone");

  auto copied = copy(v1, file);
  ASSERT_TRUE(copied) << copied.error().chain();
  EXPECT_EQ(*copied, (src_ / "gone" / "deeper" / "a (restored).txt").string());
  EXPECT_EQ(read_text(*copied), "content");
  EXPECT_THAT(names_in(src_ / "gone" / "deeper"), ElementsAre("a (restored).txt"));
}

#ifndef _WIN32
TEST_F(RestoreSafetyTest, ACopyNameTakenByADanglingLinkIsSkippedNotFollowed) {
  const fs::path file = write_file("docs/a.txt", "content");
  const storage::VersionRecord v1 = capture(file);
  fs::create_symlink(dir_ / "outside.txt", src_ / "docs" / "a (restored).txt");

  auto copied = copy(v1, file);
  ASSERT_TRUE(copied) << copied.error().chain();
  EXPECT_EQ(*copied, (src_ / "docs" / "a (restored 2).txt").string());
  EXPECT_FALSE(fs::exists(dir_ / "outside.txt"));
  EXPECT_TRUE(fs::is_symlink(src_ / "docs" / "a (restored).txt"));
}
#endif

// The page shows the outermost message alone: it must say why the stored
// version could not be read, not just which object.
TEST_F(RestoreSafetyTest, AMissingObjectSaysWhyInTheTextThePageShows) {
  const fs::path file = write_file("docs/a.bin", random_bytes(5000, 5));
  const storage::VersionRecord v1 = capture(file);
  const fs::path object = storage::object_path(*store_, v1.chunks[0].hash);
  fs::remove(object);
  fs::remove(file);
  const std::string shown =
      "read object " + object.string() + ": " + testing_support::kMissingFileText;

  auto restored = restore(v1, file, true);
  ASSERT_FALSE(restored);
  EXPECT_THAT(restored.error().outermost(), ::testing::StartsWith(shown));
  EXPECT_TRUE(restored.error().is_io(ENOENT));
  auto copied = copy(v1, file);
  ASSERT_FALSE(copied);
  EXPECT_THAT(copied.error().outermost(), ::testing::StartsWith(shown));
  EXPECT_THAT(names_in(src_ / "docs"), IsEmpty());
}

}  // namespace
}  // namespace tidewell::service::testing
