// Restores in a folder another local user may write (group-writable, no sticky
// bit), who renames and replaces entries at the moment before the install: the
// restore installs only the file it wrote, writes and reads nothing outside
// the protected folders, and records nothing from an entry it did not make.
// The other user's moves are staged from the file hook that runs just before
// the install, so each race happens every time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <string>

#include "file_support.h"
#include "service_fixture.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/service/restore.h"

namespace tidewell::service::testing {
namespace {

#ifndef _WIN32

using ::testing::IsEmpty;

// What the other user does just before the install.
enum class Move {
  kTemporaryReplacedByFile,  // mv $t stolen.tmp; echo EVIL > $t; chmod 666 $t
  kTemporaryReplacedByLink,  // mv $t stolen.tmp; ln -s OUTSIDE/key $t
  kDestinationReplaced,      // another file renamed to the name being installed
  kFolderSwappedForLink,     // mv sub sub.old; ln -s OUTSIDE sub
};

const char* name_of(Move move) {
  switch (move) {
    case Move::kTemporaryReplacedByFile:
      return "temporary replaced by a file";
    case Move::kTemporaryReplacedByLink:
      return "temporary replaced by a link";
    case Move::kDestinationReplaced:
      return "destination replaced";
    case Move::kFolderSwappedForLink:
      return "parent folder swapped for a link";
  }
  return "";
}

// Sizes no other file of a case has, so that a version of either is found by
// its size alone.
const std::string kEvil = "EVIL";
const std::string kPrivate = "the victim's private key, outside every protected folder\n";

uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<uint32_t>(st.st_mode & 07777);
}

std::string restore_temporary_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tidewell-restore-")) return name;
  }
  return {};
}

class RestoreRaceTest : public ServiceTest {
 protected:
  // The other user's move, made once, from the hook before the install of
  // `destination` (the file restored in place, or the copy's name).
  void stage(Move move, const fs::path& sub, const fs::path& destination, const fs::path& outside) {
    switch (move) {
      case Move::kTemporaryReplacedByFile:
      case Move::kTemporaryReplacedByLink: {
        temporary_ = restore_temporary_in(sub);
        ASSERT_FALSE(temporary_.empty());
        fs::rename(sub / temporary_, sub / "stolen.tmp");
        if (move == Move::kTemporaryReplacedByFile) {
          std::ofstream(sub / temporary_) << kEvil;
          fs::permissions(sub / temporary_, fs::perms(0666));
        } else {
          fs::create_symlink(outside / "authorized_keys", sub / temporary_);
        }
        return;
      }
      case Move::kDestinationReplaced:
        std::ofstream(sub / "evil.new") << kEvil;
        fs::rename(sub / "evil.new", destination);
        return;
      case Move::kFolderSwappedForLink:
        fs::rename(sub, sub.parent_path() / "sub.old");
        fs::create_symlink(outside, sub);
        return;
    }
  }

  int64_t versions_of_size(size_t size) {
    return count("SELECT COUNT(*) FROM versions WHERE file_size = " + std::to_string(size));
  }

  std::string temporary_;
};

TEST_F(RestoreRaceTest, OnlyTheFileTheRestoreWroteIsInstalledInPlaceOrAsACopy) {
  int n = 0;
  for (const Move move : {Move::kTemporaryReplacedByFile, Move::kTemporaryReplacedByLink,
                          Move::kDestinationReplaced, Move::kFolderSwappedForLink}) {
    for (const bool as_copy : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << name_of(move) << (as_copy ? ", as a copy" : ", in place"));
      const fs::path shared = src_ / ("shared-" + std::to_string(++n));
      const fs::path sub = shared / "sub";
      const fs::path file = write_file(sub / "vault.bin", "the first version");
      fs::permissions(file, fs::perms(0600));
      const storage::VersionRecord v1 = capture(file);
      write_file(file, "the second version, current");
      capture(file);
      // Outside the protected folders: the victim's own files.
      const fs::path outside = dir_ / ("outside-" + std::to_string(n));
      write_file(outside / "authorized_keys", kPrivate);
      write_file(outside / "vault.bin", kPrivate);
      fs::permissions(outside / "authorized_keys", fs::perms(0600));
      const int64_t versions_before = count("SELECT COUNT(*) FROM versions");

      bool staged = false;
      // The install into sub; the store's and the journal's own moves go on.
      FileHookGuard hook([&](platform::FileOp op, const fs::path& path) {
        if ((op == platform::FileOp::kReplace || op == platform::FileOp::kInstall) && !staged &&
            path.parent_path() == sub) {
          staged = true;
          stage(move, sub, path, outside);
        }
        return 0;
      });
      Result<std::string> answer =
          as_copy ? restore_as_copy(*state_, v1.id.to_string(), file.string())
                  : restore_version(*state_, v1.id.to_string(), file.string(), true).map([] {
                      return std::string();
                    });
      ASSERT_TRUE(staged);

      // A copy takes a name only when nothing has it: another entry put under
      // the copy's first name is skipped, and the copy takes the next.
      const fs::path first_copy = sub / "vault (restored).bin";
      const bool copy_name_taken = as_copy && move == Move::kDestinationReplaced;
      if (copy_name_taken) {
        ASSERT_TRUE(answer) << answer.error().chain();
        EXPECT_EQ(*answer, (sub / "vault (restored 2).bin").string());
        EXPECT_EQ(read_text(*answer), "the first version");
        EXPECT_EQ(read_text(first_copy), kEvil);
      } else if (answer) {
        ADD_FAILURE() << "installed: " << *answer;
        continue;
      } else {
        const fs::path named =
            as_copy && move != Move::kFolderSwappedForLink ? sub / "vault (restored).bin" : file;
        EXPECT_EQ(answer.error().outermost(),
                  "the destination changed during the restore: " + named.string());
      }

      // Nothing outside was written, nor read into the history.
      EXPECT_EQ(read_text(outside / "authorized_keys"), kPrivate);
      EXPECT_EQ(read_text(outside / "vault.bin"), kPrivate);
      EXPECT_EQ(mode_of(outside / "authorized_keys"), 0600u);
      EXPECT_EQ(versions_of_size(kPrivate.size()), 0);
      // Nothing of the other user's entries was recorded either, and the
      // restore recorded nothing after its install: in place, only the
      // current contents it preserved first (equal to the latest version).
      EXPECT_EQ(versions_of_size(kEvil.size()), 0);
      EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), versions_before);

      // What the other user put there stays as they left it.
      const fs::path held = move == Move::kFolderSwappedForLink ? shared / "sub.old" : sub;
      switch (move) {
        case Move::kTemporaryReplacedByFile:
          EXPECT_EQ(read_text(sub / temporary_), kEvil);
          EXPECT_EQ(mode_of(sub / temporary_), 0666u);
          EXPECT_EQ(read_text(file), "the second version, current");
          break;
        case Move::kTemporaryReplacedByLink:
          EXPECT_TRUE(fs::is_symlink(sub / temporary_));
          EXPECT_EQ(read_text(file), "the second version, current");
          break;
        case Move::kDestinationReplaced:
          EXPECT_EQ(read_text(as_copy ? first_copy : file), kEvil);
          break;
        case Move::kFolderSwappedForLink:
          EXPECT_TRUE(fs::is_symlink(sub));
          // The write landed in the folder the restore held, never through
          // the link.
          if (!as_copy) {
            EXPECT_EQ(read_text(held / "vault.bin"), "the first version");
          }
          break;
      }
      // No file of the restore's own is left under its temporary name.
      if (move != Move::kTemporaryReplacedByFile && move != Move::kTemporaryReplacedByLink) {
        EXPECT_EQ(restore_temporary_in(held), "");
      }
    }
  }
}

// The capture after a restore reads the installed file through the folder
// held; the file installed is what is recorded, whatever the path leads to.
TEST_F(RestoreRaceTest, TheCaptureAfterARestoreRecordsTheInstalledFile) {
  const fs::path file = write_file("sub/notes.txt", "version one");
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "version two, current");
  capture(file);

  ASSERT_TRUE(restore_version(*state_, v1.id.to_string(), file.string(), true));
  EXPECT_EQ(read_text(file), "version one");
  // v1, v2, and the restored contents recorded anew as the newest version.
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions WHERE path = '" + file.string() + "'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions WHERE path = '" + file.string() +
                  "' AND file_size = " + std::to_string(std::string("version one").size())),
            2);
  EXPECT_THAT(restore_temporary_in(file.parent_path()), IsEmpty());
}

// A temporary removed under the restore (by another user, or a cleaner) is
// refused like one replaced: the text names the destination, which keeps its
// contents.
TEST_F(RestoreRaceTest, AVanishedTemporaryIsRefusedByTheDestinationsName) {
  const fs::path file = write_file("sub/notes.txt", "version one");
  const storage::VersionRecord v1 = capture(file);
  write_file(file, "version two, current");
  capture(file);
  std::string removed;
  FileHookGuard hook([&](platform::FileOp op, const fs::path& path) {
    if ((op == platform::FileOp::kReplace || op == platform::FileOp::kInstall) && removed.empty() &&
        path.parent_path() == file.parent_path()) {
      removed = restore_temporary_in(file.parent_path());
      fs::remove(file.parent_path() / removed);
    }
    return 0;
  });
  auto restored = restore_version(*state_, v1.id.to_string(), file.string(), true);
  ASSERT_FALSE(restored);
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(restored.error().outermost(),
            "the destination changed during the restore: " + file.string());
  EXPECT_EQ(read_text(file), "version two, current");
}

#endif

}  // namespace
}  // namespace tidewell::service::testing
