/*
 * Checks a byte writer that sits on a raw file handle: one test streams a restored version through
 * it into a new file and compares the bytes, the other provokes a system write error. In both,
 * `fd` keeps the handle open while the writer uses it, and the writer's own byte count is compared
 * with what should have been written.
 */
#include "tidewell/service/fd_byte_writer.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "file_support.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/restore.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {
namespace {

using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

TEST(FdByteWriter, RestoresAStoredVersionIntoAFile) {
  TempFolder folder;
  auto store = storage::open_store(folder / "data");
  ASSERT_TRUE(store) << store.error().chain();
  std::string content;
  // 7919 leaves 15 when divided by 26, so the letters run a, p, e, t and so on; the largest
  // product, 199999 * 7919, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + (i * 7919) % 26);
  write_text(folder / "original.txt", content);
  auto version = storage::capture_version(**store, folder / "original.txt");
  ASSERT_TRUE(version && *version) << (version ? "no version" : version.error().chain());

  auto fd = platform::create_exclusive(folder / "restored.txt");
  ASSERT_TRUE(fd);
  FdByteWriter writer(fd->get());
  auto restored = storage::restore_version_to_writer(**store, (*version)->id, writer);
  ASSERT_TRUE(restored) << restored.error().chain();
  // Closed before the file is read back, and checked because a close can still report a failed
  // write.
  ASSERT_TRUE(fd->close());
  EXPECT_EQ(writer.bytes_written(), content.size());
  EXPECT_EQ(read_text(folder / "restored.txt"), content);
}

TEST(FdByteWriter, ReportsTheSystemsWriteError) {
  TempFolder folder;
  write_text(folder / "read-only.txt", "x");
  auto fd = platform::open_for_read(folder / "read-only.txt");
  ASSERT_TRUE(fd) << fd.error().chain();
  FdByteWriter writer(fd->get());
  const std::string bytes = "abc";
  auto written = writer.write_all({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_FALSE(written);
#ifdef _WIN32
  EXPECT_TRUE(written.error().is_io(EACCES)) << written.error().chain();
#else
  EXPECT_TRUE(written.error().is_io(EBADF)) << written.error().chain();
#endif
  EXPECT_EQ(writer.bytes_written(), 0u);
}

}  // namespace
}  // namespace tidewell::service
