// The file calls on Win32: share modes, moves that replace or never replace,
// letter case, long paths and the system's errors.
#include "tidewell/platform/file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "windows_test_folder.h"

namespace tidewell::platform {
namespace {

class FileTest : public WindowsFolderTest {
 protected:
  // The stream is a temporary, so the file is closed again at the end of the statement and no
  // handle is in the way of the calls under test. Binary mode keeps line ends as given.
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // A failed read is recorded as a test failure and gives an empty string, so the test goes on to
  // its own comparison.
  static std::string read(const fs::path& p) {
    auto bytes = read_file(p);
    EXPECT_TRUE(bytes) << bytes.error().chain();
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
  // The ASSERT ends only this helper; the calling test carries on after a failed write.
  static void put(int fd, const std::string& text) {
    const auto written =
        write_all(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(written) << written.error().chain();
  }
};

TEST_F(FileTest, ExclusiveCreationRefusesAnExistingName) {
  const fs::path file = dir_ / "new.bin";
  auto created = create_exclusive(file);
  ASSERT_TRUE(created) << created.error().chain();
  put(created->get(), "payload");
  ASSERT_TRUE(sync_fd(created->get()));
  // Closed before the file is read back by path, so the content is checked through a separate
  // opening.
  ASSERT_TRUE(created->close());
  EXPECT_EQ(read(file), "payload");

  auto again = create_exclusive(file);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_io(EEXIST)) << again.error().chain();
  // The refused creation must not have truncated the file, so the first content is read again.
  EXPECT_EQ(read(file), "payload");
}

TEST_F(FileTest, ANameDifferingOnlyInLetterCaseIsTheSameFile) {
  write(dir_ / "Report.txt", "one");
  auto upper = stat_path(dir_ / "REPORT.TXT");
  ASSERT_TRUE(upper) << upper.error().chain();
  auto lower = stat_path(dir_ / "report.txt");
  ASSERT_TRUE(lower) << lower.error().chain();
  // Size or type could agree by chance. Equal inode and device together show that both spellings
  // lead to one file.
  EXPECT_EQ(upper->inode, lower->inode);
  EXPECT_EQ(upper->device, lower->device);
  // A third spelling is taken as well, though no entry is stored with exactly these letters.
  EXPECT_FALSE(create_exclusive(dir_ / "REPORT.txt"));
}

TEST_F(FileTest, InstallNeverReplacesButReplaceDoes) {
  write(dir_ / "a.tmp", "new");
  write(dir_ / "b.tmp", "newer");
  write(dir_ / "object", "old");

  auto refused = install_file_no_replace(dir_ / "a.tmp", dir_ / "object");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_io(EEXIST)) << refused.error().chain();
  EXPECT_EQ(read(dir_ / "object"), "old");
  // A refusal leaves both sides as they were, so the caller still has its temporary to retry with
  // or delete.
  EXPECT_TRUE(fs::exists(dir_ / "a.tmp"));

  ASSERT_TRUE(install_file_no_replace(dir_ / "a.tmp", dir_ / "fresh"));
  EXPECT_EQ(read(dir_ / "fresh"), "new");
  // The install is a move, not a copy: the old name is gone afterwards.
  EXPECT_FALSE(fs::exists(dir_ / "a.tmp"));

  auto replaced = replace_file_atomically(dir_ / "b.tmp", dir_ / "object");
  ASSERT_TRUE(replaced) << replaced.error().chain();
  EXPECT_EQ(read(dir_ / "object"), "newer");
  EXPECT_FALSE(fs::exists(dir_ / "b.tmp"));
}

TEST_F(FileTest, AFailedMoveIsTheSystemErrorNamingBothPaths) {
  auto moved = replace_file_atomically(dir_ / "missing.tmp", dir_ / "object");
  ASSERT_FALSE(moved);
  // The error answers to the errno value while its code stays the Windows one in the system
  // category, so callers can test for ENOENT without losing the original number.
  EXPECT_TRUE(moved.error().is_io(ENOENT)) << moved.error().chain();
  EXPECT_EQ(moved.error().io_code().category(), std::system_category());
  EXPECT_EQ(moved.error().io_code().value(), ERROR_FILE_NOT_FOUND);
  // The chain has to name both the source and the target, since the system code does not say which
  // of the two was at fault.
  EXPECT_NE(moved.error().chain().find("missing.tmp"), std::string::npos);
  EXPECT_NE(moved.error().chain().find("object"), std::string::npos);
}

// A file being read stays free for its owner: another program may write,
// rename and delete it meanwhile.
TEST_F(FileTest, AReaderSharesReadWriteAndDelete) {
  write(dir_ / "held.txt", "content");
  auto reader = open_for_read(dir_ / "held.txt");
  ASSERT_TRUE(reader) << reader.error().chain();

  // Windows checks share modes both ways: the reader must have allowed writing, and this handle
  // must allow the reading already going on. The flags here cover the second half, so a failure
  // points at the reader.
  HANDLE writer = ::CreateFileW((dir_ / "held.txt").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);

  // The reader is still open here. Renaming and deleting need delete access, which Windows grants
  // only if every open handle shares it.
  EXPECT_TRUE(::MoveFileExW((dir_ / "held.txt").c_str(), (dir_ / "moved.txt").c_str(), 0))
      << ::GetLastError();
  EXPECT_TRUE(::DeleteFileW((dir_ / "moved.txt").c_str())) << ::GetLastError();
}

TEST_F(FileTest, MetadataOfFilesAndFolders) {
  write(dir_ / "f.bin", "12345");
  // The right to write attributes is enough for SetFileTime; the data itself is not opened for
  // writing.
  HANDLE file = ::CreateFileW((dir_ / "f.bin").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // 2021-03-04T05:06:07.1234567Z in 100-nanosecond steps since 1601.
  const uint64_t ticks = 132'593'079'671'234'567;
  // FILETIME takes the low half first: the first cast keeps the lower 32 bits, and the shift
  // brings down the upper 32.
  FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
  ::CloseHandle(file);

  auto meta = stat_path(dir_ / "f.bin");
  ASSERT_TRUE(meta) << meta.error().chain();
  EXPECT_EQ(meta->type, FileType::kRegular);
  EXPECT_EQ(meta->size, 5u);
  // The last seven digits of ticks, 1234567, are steps of 100 ns, that is 123456700 ns. The two
  // zeros at the end show that no step was rounded away.
  EXPECT_EQ(format_rfc3339(meta->modified), "2021-03-04T05:06:07.123456700+00:00");

  auto folder = stat_path(dir_);
  ASSERT_TRUE(folder) << folder.error().chain();
  EXPECT_EQ(folder->type, FileType::kDirectory);

  auto missing = stat_path(dir_ / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT));
  // Windows has separate codes for a missing file and for a missing folder on the way to it; both
  // have to count as ENOENT.
  auto missing_folder = stat_path(dir_ / "nowhere" / "nothing");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().is_io(ENOENT));
}

TEST_F(FileTest, ReadOnlyCreationKeepsTheAttribute) {
  // Mode 0444 has no write bit, which becomes the read-only attribute. The new descriptor can
  // still be written, as the attribute is checked when a file is opened.
  auto created = create_exclusive(dir_ / "ro.txt", 0444);
  ASSERT_TRUE(created) << created.error().chain();
  put(created->get(), "x");
  ASSERT_TRUE(created->close());
  const DWORD attributes = ::GetFileAttributesW((dir_ / "ro.txt").c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  auto meta = stat_path(dir_ / "ro.txt");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->permissions, 0444u);
}

// Paths beyond MAX_PATH characters reach their files through the verbatim form.
TEST_F(FileTest, LongPathsAreReachable) {
  // Each round adds 61 characters, a separator and 60 letters, until the path has at least 400,
  // well beyond the 260 of MAX_PATH. A single name stays under the 255 characters a file system
  // allows.
  fs::path deep = dir_;
  while (deep.native().size() < 400) deep /= std::wstring(60, L'd');
  // The qualification is needed: with an fs::path argument, an unqualified call would also find
  // the standard library's function of the same name.
  ASSERT_TRUE(platform::create_directories(deep));
  const fs::path file = deep / "long.txt";
  auto created = create_exclusive(file);
  ASSERT_TRUE(created) << created.error().chain();
  put(created->get(), "far");
  ASSERT_TRUE(created->close());
  EXPECT_EQ(read(file), "far");
  auto meta = stat_path(file);
  ASSERT_TRUE(meta) << meta.error().chain();
  EXPECT_EQ(meta->size, 3u);
  ASSERT_TRUE(replace_file_atomically(file, deep / "renamed.txt"));
  ASSERT_TRUE(remove_file(deep / "renamed.txt"));
  ASSERT_TRUE(sync_directory(deep));
  // Removal starts at the topmost of the nested folders, so it has to handle long paths on its way
  // down.
  auto removed = remove_tree(dir_ / std::wstring(60, L'd'));
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_FALSE(fs::exists(dir_ / std::wstring(60, L'd')));
}

TEST_F(FileTest, ReadSmallRegularFileRefusesFoldersAndLongFiles) {
  write(dir_ / "small.txt", "abcdef");
  // The limit is inclusive: six bytes pass with a limit of 6 and are refused with a limit of 5.
  auto bytes = read_small_regular_file(dir_ / "small.txt", 6);
  ASSERT_TRUE(bytes) << bytes.error().chain();
  EXPECT_EQ(bytes->size(), 6u);
  auto longer = read_small_regular_file(dir_ / "small.txt", 5);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().outermost(), "larger than 5 bytes");
  auto folder = read_small_regular_file(dir_, 5);
  ASSERT_FALSE(folder);
  // A folder is refused for its type, not for its size.
  EXPECT_TRUE(folder.error().is_io(EISDIR));
}

TEST_F(FileTest, SyncingAFolderFlushesItsEntries) {
  auto synced = sync_directory(dir_);
  EXPECT_TRUE(synced) << synced.error().chain();
  auto missing = sync_directory(dir_ / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT));
}

TEST_F(FileTest, FlushingFilesByPathReportsAMissingFileAsGone) {
  write(dir_ / "object", "payload");
  auto created = create_exclusive(dir_ / "started");
  ASSERT_TRUE(created) << created.error().chain();
  put(created->get(), "more");
  // Only begins the write and takes an open descriptor. Waiting is done by path further down,
  // after the descriptor has been closed.
  start_writeback(created->get());
  ASSERT_TRUE(created->close());

  // No write-back was started for "object", so waiting must also succeed for a file that never had
  // one begun.
  for (const char* name : {"object", "started"}) {
    auto waited = wait_for_writeback(dir_ / name);
    EXPECT_TRUE(waited) << waited.error().chain();
    auto synced = sync_file_data(dir_ / name);
    EXPECT_TRUE(synced) << synced.error().chain();
  }
  auto whole = sync_file_system(dir_);
  EXPECT_TRUE(whole) << whole.error().chain();
  EXPECT_EQ(read(dir_ / "started"), "more");

  // A file that vanished before the flush must be told apart from one that was flushed, so both
  // calls report it.
  auto waited = wait_for_writeback(dir_ / "nothing");
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is_io(ENOENT)) << waited.error().chain();
  auto synced = sync_file_data(dir_ / "nothing");
  ASSERT_FALSE(synced);
  EXPECT_TRUE(synced.error().is_io(ENOENT)) << synced.error().chain();
}

}  // namespace
}  // namespace tidewell::platform
