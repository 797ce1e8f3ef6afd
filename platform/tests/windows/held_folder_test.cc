/*
 * Checks operations on single names inside a folder that is held open: making and opening
 * children, creating, moving, removing and identifying entries, and flushing. The fixture opens a
 * fresh folder as a HeldFolder, the tests act through that object, and the outcome is mostly
 * verified by ordinary paths, so that the code under test does not confirm itself. Identities
 * taken from open files tie the two views together, and the last group covers how permission modes
 * map to the read-only attribute.
 */
#include "tidewell/platform/held_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fresh_folder.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/permissions.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes the file at the end of the statement, so later renames meet no open
// handle from here.
void write(const fs::path& p, const std::string& text = "x") {
  std::ofstream(p, std::ios::binary) << text;
}

// The marker keeps a failed read apart from an empty file and shows up in the failure message of a
// comparison.
std::string contents(const fs::path& p) {
  auto bytes = read_file(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

class WindowsHeldFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_folder("held");
    auto opened = HeldFolder::open(dir_);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use folder_
    // without checking it.
    ASSERT_TRUE(opened) << opened.error().chain();
    folder_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // The held folder is let go first, so that it is not still open while its own tree is being
    // deleted.
    folder_.reset();
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      // Files made with mode 0444 carry the read-only attribute, and Windows refuses an ordinary
      // delete of those, so write permission is given back before the tree is removed.
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_, ignored);
  }

  // A new file written whole through the folder.
  void create(const std::string& name, const std::string& text, uint32_t mode = 0644) {
    auto fd = folder_->create_exclusive(name, mode);
    ASSERT_TRUE(fd) << fd.error().chain();
    // Written through the descriptor that creation returned, so the name is not looked up a second
    // time.
    ASSERT_TRUE(write_all(fd->get(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    ASSERT_TRUE(fd->close());
  }

  fs::path dir_;
  // Optional so that SetUp can fill it from the result of open() and TearDown can end it before
  // the folder is deleted.
  std::optional<HeldFolder> folder_;
};

TEST_F(WindowsHeldFolderTest, ChildFoldersAreOpenedOrMadeAndNamedBelowTheParent) {
  fs::create_directories(dir_ / "there");
  // False means that the child must already exist; with true it is made when it is missing.
  auto there = folder_->child("there", false);
  ASSERT_TRUE(there) << there.error().chain();
  EXPECT_EQ(there->path(), dir_ / "there");

  auto made = folder_->child("made", true);
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_TRUE(fs::is_directory(dir_ / "made"));
  auto again = folder_->child("made", true);
  ASSERT_TRUE(again);
  // Equal identities show that the second call opened the folder already there instead of making
  // another one.
  EXPECT_EQ(again->identity(), made->identity());

  // A child is a held folder itself, so names can be followed downwards one step at a time.
  auto inner = made->child("inner", true);
  ASSERT_TRUE(inner) << inner.error().chain();
  EXPECT_TRUE(fs::is_directory(dir_ / "made" / "inner"));
}

struct RefusedName {
  const char* name;
  // Prepares the folder before the call; it gets the path because the fixture's folder does not
  // exist yet when the table is built.
  std::function<void(const fs::path& dir)> before;
  std::string entry;
  bool create;
  std::errc expected;
};

void PrintTo(const RefusedName& c, std::ostream* out) { *out << c.name; }

// The cases with a separator create a\b first, so the refusal is for the form of the name and not
// for a missing entry. A file under the wanted name gives the same error whether or not creation
// was asked for, and it is not replaced by a folder.
const RefusedName kRefusedChildren[] = {
    {"Missing", [](const fs::path&) {}, "missing", false, std::errc::no_such_file_or_directory},
    {"AFile", [](const fs::path& d) { write(d / "file"); }, "file", false,
     std::errc::not_a_directory},
    {"AFileWhenCreating", [](const fs::path& d) { write(d / "file"); }, "file", true,
     std::errc::not_a_directory},
    {"TwoNames", [](const fs::path& d) { fs::create_directories(d / "a" / "b"); }, "a\\b", false,
     std::errc::invalid_argument},
    {"ForwardSlash", [](const fs::path& d) { fs::create_directories(d / "a" / "b"); }, "a/b", false,
     std::errc::invalid_argument},
    {"Parent", [](const fs::path&) {}, "..", false, std::errc::invalid_argument},
};

// Adds parameters to the existing fixture: TEST_P needs both a test class and WithParamInterface,
// and the first base already provides the test class.
class RefusedChildTest : public WindowsHeldFolderTest,
                         public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedChildTest, IsRefusedWithTheSystemError) {
  const RefusedName& c = GetParam();
  c.before(dir_);
  auto child = folder_->child(c.entry, c.create);
  ASSERT_FALSE(child);
  // A Windows error code is compared with a portable condition here, which matches by meaning and
  // not by number.
  EXPECT_EQ(child.error().io_code(), c.expected) << child.error().chain();
}

INSTANTIATE_TEST_SUITE_P(Children, RefusedChildTest, ::testing::ValuesIn(kRefusedChildren),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowsHeldFolderTest, ExclusiveCreationRefusesATakenName) {
  ASSERT_NO_FATAL_FAILURE(create("f.txt", "one"));
  EXPECT_EQ(contents(dir_ / "f.txt"), "one");
  auto again = folder_->create_exclusive("f.txt", 0644);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_io(EEXIST)) << again.error().chain();
  fs::create_directories(dir_ / "sub");
  // A folder takes up a name just as a file does, and the error is the same.
  auto over_folder = folder_->create_exclusive("sub", 0644);
  ASSERT_FALSE(over_folder);
  EXPECT_TRUE(over_folder.error().is_io(EEXIST)) << over_folder.error().chain();
}

TEST_F(WindowsHeldFolderTest, LookAndIdentifySeeTheEntryItself) {
  auto missing = folder_->look("missing");
  // The result has two layers: the outer one says whether the call worked, the inner one whether
  // an entry is there. A missing name is an answer here and not an error, in contrast to child()
  // and remove().
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto no_identity = folder_->identify("missing");
  ASSERT_TRUE(no_identity);
  EXPECT_FALSE(*no_identity);

  auto fd = folder_->create_exclusive("f.txt", 0644);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_all(fd->get(), {reinterpret_cast<const uint8_t*>("abc"), 3}));
  // Taken while the file is open, as the reference for what the lookup by name gives once it is
  // closed.
  auto of_fd = file_identity(fd->get());
  ASSERT_TRUE(of_fd) << of_fd.error().chain();
  ASSERT_TRUE(fd->close());

  auto looked = folder_->look("f.txt");
  ASSERT_TRUE(looked && *looked);
  EXPECT_EQ((*looked)->type, FileType::kRegular);
  EXPECT_EQ((*looked)->size, 3u);
  auto identified = folder_->identify("f.txt");
  ASSERT_TRUE(identified && *identified);
  EXPECT_EQ(**identified, *of_fd);
  // Rules out that the two identities agree merely because neither was filled in.
  EXPECT_NE((*identified)->inode, 0u);

  fs::create_directories(dir_ / "sub");
  auto sub = folder_->look("sub");
  ASSERT_TRUE(sub && *sub);
  EXPECT_EQ((*sub)->type, FileType::kDirectory);
  auto other = folder_->identify("sub");
  ASSERT_TRUE(other && *other);
  EXPECT_NE(**other, *of_fd);
}

// A name freed and taken again names another file: identity tells them apart.
TEST_F(WindowsHeldFolderTest, ANewFileUnderAnOldNameHasANewIdentity) {
  ASSERT_NO_FATAL_FAILURE(create("f.txt", "one"));
  auto first = folder_->identify("f.txt");
  ASSERT_TRUE(first && *first);
  // The name has to be freed first, as create() refuses a taken one. Both files have the same name
  // and three bytes, so neither name nor size could tell them apart.
  ASSERT_TRUE(folder_->remove("f.txt"));
  ASSERT_NO_FATAL_FAILURE(create("f.txt", "two"));
  auto second = folder_->identify("f.txt");
  ASSERT_TRUE(second && *second);
  EXPECT_NE(**first, **second);
}

TEST_F(WindowsHeldFolderTest, ReplaceMovesOverWhatIsThere) {
  ASSERT_NO_FATAL_FAILURE(create("target", "old"));
  ASSERT_NO_FATAL_FAILURE(create("temp", "new"));
  auto replaced = folder_->replace("temp", "target");
  ASSERT_TRUE(replaced) << replaced.error().chain();
  EXPECT_EQ(contents(dir_ / "target"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "temp"));
}

TEST_F(WindowsHeldFolderTest, InstallNeverReplaces) {
  ASSERT_NO_FATAL_FAILURE(create("target", "old"));
  ASSERT_NO_FATAL_FAILURE(create("temp", "new"));
  auto refused = folder_->install_no_replace("temp", "target");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_io(EEXIST)) << refused.error().chain();
  EXPECT_EQ(contents(dir_ / "target"), "old");
  // The refused source keeps its name and content, which the second install below depends on.
  EXPECT_EQ(contents(dir_ / "temp"), "new");

  auto installed = folder_->install_no_replace("temp", "free");
  ASSERT_TRUE(installed) << installed.error().chain();
  EXPECT_EQ(contents(dir_ / "free"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "temp"));
}

// The checked moves take the file the caller holds, never another entry put
// under the temporary's name or under the name to replace.
TEST_F(WindowsHeldFolderTest, CheckedMovesTakeOnlyTheFileTheCallerHolds) {
  ASSERT_NO_FATAL_FAILURE(create("target", "old"));
  auto fd = folder_->create_exclusive("temp", 0644);
  ASSERT_TRUE(fd) << fd.error().chain();
  // Both identities are recorded before anything is moved: that of the temporary from its
  // descriptor, that of the target by name. The later calls hand them in as the entries the caller
  // expects to find.
  auto ours = file_identity(fd->get());
  auto target = folder_->identify("target");
  ASSERT_TRUE(ours && target && *target);
  ASSERT_TRUE(fd->close());

  // A rename moves the name and not the identity, so "temp" now leads to a different file than the
  // one recorded in ours.
  fs::rename(dir_ / "temp", dir_ / "stolen");
  write(dir_ / "temp", "EVIL");
  // The source is wrong here while the target is still the recorded one, so the refusal comes from
  // the check of the source.
  auto refused = folder_->replace("temp", "target", *ours, **target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().condition(), Condition::kEntryReplaced);
  auto refused_install = folder_->install_no_replace("temp", "free", *ours);
  ASSERT_FALSE(refused_install);
  EXPECT_EQ(refused_install.error().condition(), Condition::kEntryReplaced);
  EXPECT_EQ(contents(dir_ / "target"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "free"));

  // Now the other way round: our file gets its name back, and the target is exchanged for a file
  // whose identity was never recorded.
  fs::remove(dir_ / "temp");
  fs::rename(dir_ / "stolen", dir_ / "temp");
  write(dir_ / "other", "EVIL");
  fs::rename(dir_ / "other", dir_ / "target");
  auto replaced_meanwhile = folder_->replace("temp", "target", *ours, **target);
  ASSERT_FALSE(replaced_meanwhile);
  EXPECT_EQ(replaced_meanwhile.error().condition(), Condition::kEntryReplaced);
  // The refused move leaves the unexpected entry in place, so whatever another program put there
  // is not lost.
  EXPECT_EQ(contents(dir_ / "target"), "EVIL");

  // Two refused replacements and one refused install have left our file under "temp", so this last
  // move can still take it.
  auto installed = folder_->install_no_replace("temp", "free", *ours);
  ASSERT_TRUE(installed) << installed.error().chain();
  auto now = folder_->identify("free");
  ASSERT_TRUE(now && *now);
  EXPECT_TRUE(same_open_file(**now, *ours));
}

TEST_F(WindowsHeldFolderTest, RemoveTakesReadOnlyFilesAndRefusesFolders) {
  ASSERT_NO_FATAL_FAILURE(create("plain", "x"));
  // Mode 0444 sets the read-only attribute, which would stop an ordinary delete on Windows.
  ASSERT_NO_FATAL_FAILURE(create("read-only", "x", 0444));
  ASSERT_TRUE(folder_->remove("plain"));
  auto removed = folder_->remove("read-only");
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_FALSE(fs::exists(dir_ / "plain"));
  EXPECT_FALSE(fs::exists(dir_ / "read-only"));

  auto missing = folder_->remove("missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT)) << missing.error().chain();
  fs::create_directories(dir_ / "sub");
  // Refused although the folder is empty, so this call cannot take a folder away by mistake.
  EXPECT_FALSE(folder_->remove("sub"));
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
}

TEST_F(WindowsHeldFolderTest, TheFolderCanBeFlushed) {
  auto synced = folder_->sync();
  EXPECT_TRUE(synced) << synced.error().chain();
}

TEST_F(WindowsHeldFolderTest, NamesOutsideAsciiArePassedAsUtf8) {
  // UTF-8 bytes: c3 a9 is U+00E9, and f0 9f 98 80 is U+1F600, which needs two UTF-16 units in a
  // Windows name.
  const std::string name = "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80";
  ASSERT_NO_FATAL_FAILURE(create(name, "x"));
  // The wide literal bypasses any conversion from narrow text, so it shows the name really on
  // disk. Bytes read in the system's code page would have produced another name.
  EXPECT_TRUE(fs::exists(dir_ / fs::path(L"\u00e9t\u00e9 \U0001F600")));
  auto child = folder_->child(name + "-folder", true);
  ASSERT_TRUE(child) << child.error().chain();
  EXPECT_TRUE(fs::is_directory(dir_ / fs::path(L"\u00e9t\u00e9 \U0001F600-folder")));
}

// Windows keeps one permission: whether anyone may write the file.
struct BitsCase {
  const char* name;
  uint32_t created;  // the mode given at creation
  // The mode set afterwards through the open descriptor; with none, the mode from creation stays
  // in force.
  std::optional<uint32_t> set;
  uint32_t read;  // what permission_bits reports afterwards
};

void PrintTo(const BitsCase& c, std::ostream* out) { *out << c.name; }

// Any write bit makes the file writable for everyone: 0644 and even 0020 read back as 0666.
// Without a write bit, as in 0400, the result is 0444. The exact mode is therefore not kept.
const BitsCase kBits[] = {
    {"Writable", 0644, std::nullopt, 0666},  {"ReadOnlyAtCreation", 0444, std::nullopt, 0444},
    {"MadeReadOnly", 0644, 0400, 0444},      {"MadeWritableAgain", 0444, 0600, 0666},
    {"OnlyGroupMayWrite", 0644, 0020, 0666},
};

class BitsTest : public WindowsHeldFolderTest, public ::testing::WithParamInterface<BitsCase> {};

TEST_P(BitsTest, FollowTheReadOnlyAttribute) {
  const BitsCase& c = GetParam();
  auto fd = folder_->create_exclusive("f", c.created);
  ASSERT_TRUE(fd) << fd.error().chain();
  if (c.set) {
    auto set = set_permission_bits(fd->get(), *c.set);
    ASSERT_TRUE(set) << set.error().chain();
  }
  ASSERT_TRUE(fd->close());
  // Read by path after the descriptor is closed, so the value comes from the file and not from
  // state kept with the descriptor.
  auto bits = permission_bits(dir_ / "f");
  ASSERT_TRUE(bits) << bits.error().chain();
  EXPECT_EQ(*bits, c.read);
}

INSTANTIATE_TEST_SUITE_P(Permissions, BitsTest, ::testing::ValuesIn(kBits),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tidewell::platform
