/*
 * Checks operations on a folder held open, whose entries are named relative to it and not reached
 * through links. The tests plant links, files and folders under the names in question and compare
 * the errno of each refusal. A process-wide hook, called before file operations, lets them fail a
 * chosen step or change the folder at the last moment before a move. Afterwards they inspect the
 * folder by path to see that a refused operation changed nothing.
 */
#include "tidewell/platform/held_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

class HeldFolderTest : public ::testing::Test {
 protected:
  HeldFolder held() {
    auto folder = HeldFolder::open(dir_);
    EXPECT_TRUE(folder) << folder.error().chain();
    return std::move(*folder);
  }
  const testing::TempFolder folder_{"tidewell-held"};
  const fs::path dir_ = folder_.path();
};

TEST_F(HeldFolderTest, AChildFolderIsNeverReachedThroughALink) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "to-real");
  // The target does not exist, so a creation that followed this link would leave a trace outside
  // the folder.
  fs::create_symlink("/nonexistent/x", dir_ / "dangling");
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    const char* name;
    bool create;
    int error;  // 0: reached
  };
  // "to-real" leads to a true folder and is refused all the same, with or without creation. Asking
  // to create does not hide what is there: a link gives ELOOP and a plain file ENOTDIR.
  const Case cases[] = {
      {"real", false, 0},         {"to-real", false, ELOOP}, {"to-real", true, ELOOP},
      {"dangling", true, ELOOP},  {"loop", true, ELOOP},     {"file", true, ENOTDIR},
      {"missing", false, ENOENT}, {"made", true, 0},
  };
  const HeldFolder folder = held();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = folder.child(c.name, c.create);
    if (c.error == 0) {
      ASSERT_TRUE(child) << child.error().chain();
      EXPECT_EQ(child->path(), dir_ / c.name);
      // symlink_status does not follow links, so a link to a folder would fail here.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / c.name)));
    } else {
      ASSERT_FALSE(child);
      EXPECT_TRUE(child.error().is_io(c.error)) << child.error().chain();
    }
  }
  // Asking for a missing child without create must not make it.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_FALSE(fs::exists("/nonexistent/x"));
}

TEST_F(HeldFolderTest, FilesAreMadeMovedAndSeenWithoutFollowingLinks) {
  fs::create_symlink("/nonexistent/x", dir_ / "dangling");
  const HeldFolder folder = held();

  // The answer has two layers: the outer one says whether looking worked, the inner one whether an
  // entry exists. A missing name is therefore an empty success, not an error.
  auto link = folder.look("dangling");
  ASSERT_TRUE(link && *link);
  EXPECT_EQ((*link)->type, FileType::kSymlink);
  auto nothing = folder.look("nothing");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  // A dangling link counts as an existing name. Following it would create the file at the link's
  // target.
  auto over_link = folder.create_exclusive("dangling", 0600);
  ASSERT_FALSE(over_link);
  EXPECT_TRUE(over_link.error().is_io(EEXIST));

  auto made = folder.create_exclusive("new", 0600);
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_EQ(fs::status(dir_ / "new").permissions() & fs::perms::mask, fs::perms(0600));
  auto refused = folder.install_no_replace("new", "dangling");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_io(EEXIST));
  // Works only because the refused install above left "new" where it was.
  ASSERT_TRUE(folder.install_no_replace("new", "placed"));
  // Replacing moves over the link itself, never into what it points at.
  ASSERT_TRUE(folder.replace("placed", "dangling"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "dangling")));
  ASSERT_TRUE(folder.remove("dangling"));
  // An empty folder shows that neither move left its old name behind.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Without RENAME_NOREPLACE the move is a link and an unlink; a failed unlink
// must not leave the file under both names and report it moved.
TEST_F(HeldFolderTest, AMoveWithoutNoReplaceWhoseUnlinkFailsIsUndone) {
  std::ofstream(dir_ / "from") << "content";
  const HeldFolder folder = held();
  // The hook returns the errno to fail with, or 0 to let the operation run. EINVAL on the install
  // forces the link-and-unlink way. Only the removal of "from" fails, so the removal of "to" that
  // undoes the link can succeed.
  set_file_op_hook([](FileOp op, const fs::path& path) {
    if (op == FileOp::kInstall) return EINVAL;
    if (op == FileOp::kRemove && path.filename() == "from") return EIO;
    return 0;
  });
  auto moved = folder.install_no_replace("from", "to");
  // Cleared before the assertions, since a failing ASSERT leaves the test at once and the hook
  // would stay set for later tests.
  set_file_op_hook(nullptr);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().is_io(EIO));
  EXPECT_TRUE(fs::exists(dir_ / "from"));
  EXPECT_FALSE(fs::exists(dir_ / "to"));

  // The same fallback with a working unlink, which must end with the file under its new name
  // alone.
  set_file_op_hook([](FileOp op, const fs::path&) { return op == FileOp::kInstall ? EINVAL : 0; });
  auto again = folder.install_no_replace("from", "to");
  set_file_op_hook(nullptr);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_FALSE(fs::exists(dir_ / "from"));
  EXPECT_TRUE(fs::exists(dir_ / "to"));
}

// The checked moves install only the file the caller holds: whatever another
// process puts under the temporary's name, or under the name to replace, just
// before the move is met by the check and stays where it is.
TEST_F(HeldFolderTest, CheckedMovesInstallOnlyTheFileTheCallerHolds) {
  enum class Swap { kNone, kTemporaryByFile, kTemporaryByLink, kReplacedByFile };
  struct Case {
    const char* name;
    Swap swap;
    bool replace;
    bool installed;
  };
  const Case cases[] = {
      {"replace", Swap::kNone, true, true},
      {"install", Swap::kNone, false, true},
      {"replace, temporary swapped for a file", Swap::kTemporaryByFile, true, false},
      {"install, temporary swapped for a file", Swap::kTemporaryByFile, false, false},
      {"replace, temporary swapped for a link", Swap::kTemporaryByLink, true, false},
      {"install, temporary swapped for a link", Swap::kTemporaryByLink, false, false},
      {"replace, destination swapped for another file", Swap::kReplacedByFile, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sub = dir_ / std::to_string(++n);
    fs::create_directories(sub);
    std::ofstream(sub / "target") << "the user's";
    auto folder = HeldFolder::open(sub);
    ASSERT_TRUE(folder);
    auto fd = folder->create_exclusive("tmp", 0600);
    ASSERT_TRUE(fd);
    // Taken from the descriptor and not from the name, so it still means the caller's file after
    // "tmp" is swapped.
    auto file = file_identity(fd->get());
    // Recorded before the move: it is the entry the caller agrees to replace, and a different one
    // found there later must stop the move.
    auto replaced = folder->identify("target");
    ASSERT_TRUE(file && replaced && *replaced);
    const std::string to = c.replace ? "target" : "free";
    bool swapped = false;
    set_file_op_hook([&](FileOp op, const fs::path&) {
      // Acts once, at the first replace or install, so any further operation in the same move
      // meets the changed folder undisturbed.
      if ((op != FileOp::kReplace && op != FileOp::kInstall) || swapped) return 0;
      swapped = true;
      if (c.swap == Swap::kTemporaryByFile || c.swap == Swap::kTemporaryByLink) {
        // Moving the file aside frees its name while the file itself lives on as "stolen".
        fs::rename(sub / "tmp", sub / "stolen");
        if (c.swap == Swap::kTemporaryByFile) {
          std::ofstream(sub / "tmp") << "EVIL";
        } else {
          // Nothing named "private" exists in dir_, so the check at the end shows whether anything
          // was created through this link.
          fs::create_symlink(dir_ / "private", sub / "tmp");
        }
      } else if (c.swap == Swap::kReplacedByFile) {
        // Made beside the target and then renamed over it. Both files exist at once for a moment,
        // so they can't share an inode number and pass for the same file.
        std::ofstream(sub / "other") << "EVIL";
        fs::rename(sub / "other", sub / "target");
      }
      return 0;
    });
    Status moved = c.replace ? folder->replace("tmp", to, *file, **replaced)
                             : folder->install_no_replace("tmp", to, *file);
    set_file_op_hook(nullptr);
    // Without this, a move that never reached the hook would be judged as if the swap had
    // happened.
    ASSERT_TRUE(swapped);
    if (c.installed) {
      ASSERT_TRUE(moved) << moved.error().chain();
      auto now = folder->identify(to);
      ASSERT_TRUE(now && *now);
      // The name now leads to the very file the caller holds, not just to one with equal content.
      EXPECT_TRUE(same_open_file(**now, *file));
      EXPECT_FALSE(fs::exists(fs::symlink_status(sub / "tmp")));
      continue;
    }
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().condition(), Condition::kEntryReplaced);
    EXPECT_EQ(moved.error().outermost(), "another entry has the name of the file written");
    // Nothing moved: each name is what it was just before the move.
    std::ifstream target(sub / "target");
    std::string text((std::istreambuf_iterator<char>(target)), std::istreambuf_iterator<char>());
    // If the destination was swapped, the newcomer's text must survive, as it is not the entry the
    // caller agreed to replace. In the other refused cases the first content is still there.
    EXPECT_EQ(text, c.swap == Swap::kReplacedByFile ? "EVIL" : "the user's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(sub / "free")));
    EXPECT_FALSE(fs::exists(dir_ / "private"));
  }
}

TEST_F(HeldFolderTest, AFileIsOpenedForReadingAsItselfNeverThroughALink) {
  std::ofstream(dir_ / "file") << "content";
  std::ofstream(dir_ / "private") << "private";
  // The link leads to a readable regular file, so being a link is the only ground for refusing it.
  fs::create_symlink(dir_ / "private", dir_ / "link");
  fs::create_directories(dir_ / "folder");
  const HeldFolder folder = held();

  auto opened = folder.open_for_read("file");
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(opened->metadata.type, FileType::kRegular);
  EXPECT_EQ(opened->metadata.size, 7u);
  char buffer[16] = {};
  // The buffer is larger than the 7 bytes of content, so the count returned, not the buffer size,
  // sets the length of the string.
  auto got = read_some(opened->fd.get(), std::span(reinterpret_cast<uint8_t*>(buffer), 16));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "content");

  auto link = folder.open_for_read("link");
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().is_io(ELOOP)) << link.error().chain();
  auto sub = folder.open_for_read("folder");
  ASSERT_FALSE(sub);
  // A folder is refused with EINVAL, unlike the ELOOP of a link, so callers can tell the two
  // apart.
  EXPECT_TRUE(sub.error().is_io(EINVAL)) << sub.error().chain();
  auto missing = folder.open_for_read("missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT)) << missing.error().chain();
}

// Below a folder the user chose (itself reachable through a link), a file is
// opened only by a way without links: a folder swapped for a link on the way,
// or a link in the file's place, is refused, and what it leads to never read.
TEST_F(HeldFolderTest, AFileBelowAChosenFolderIsOpenedWithoutALinkOnTheWay) {
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "sub" / "deeper");
  std::ofstream(root / "sub" / "deeper" / "file") << "inside";
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "file") << "outside";
  // The chosen folder may itself be reached through a link; the rule against links starts below
  // it.
  fs::create_directory_symlink(root, dir_ / "chosen-link");
  fs::create_directory_symlink(dir_ / "outside", root / "swapped");
  fs::create_symlink(dir_ / "outside" / "file", root / "sub" / "file-link");
  struct Case {
    fs::path anchor;
    fs::path path;
    int error;  // 0: opened, reading "inside"
  };
  // A link is refused as a folder on the way ("swapped") and as the last name ("file-link").
  // EINVAL covers the paths that name no file below the anchor: a folder, a path outside root, and
  // root itself.
  const Case cases[] = {
      {root, root / "sub" / "deeper" / "file", 0},
      {dir_ / "chosen-link", dir_ / "chosen-link" / "sub" / "deeper" / "file", 0},
      {root, root / "swapped" / "file", ELOOP},
      {root, root / "sub" / "file-link", ELOOP},
      {root, root / "sub" / "deeper", EINVAL},
      {root, dir_ / "outside" / "file", EINVAL},
      {root, root, EINVAL},
      {root, root / "sub" / "missing", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open_beneath(c.anchor, c.path);
    if (c.error != 0) {
      ASSERT_FALSE(opened);
      EXPECT_TRUE(opened.error().is_io(c.error)) << opened.error().chain();
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().chain();
    char buffer[16] = {};
    auto got = read_some(opened->fd.get(), std::span(reinterpret_cast<uint8_t*>(buffer), 16));
    ASSERT_TRUE(got);
    // The two files differ in content, so reading "inside" proves which one was opened.
    EXPECT_EQ(std::string(buffer, *got), "inside");
  }
}

}  // namespace
}  // namespace tidewell::platform
