#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "tidewell/platform/testing/unprivileged.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/stats.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage::testing {
namespace {

// The data root on an ext4 volume of 1 KiB blocks, made in a file and mounted
// through a loop device. Needs root and loop devices (CI runs as root); skipped
// with the reason where either is refused.
class SmallBlocksFullDiskTest : public StoreTest {
 protected:
  void TearDown() override {
    store_.reset();
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    StoreTest::TearDown();
  }

  bool mount_small_block_volume() {
    if (::geteuid() != 0) return refuse("mounting a volume needs root");
    store_.reset();
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path image = dir_ / "volume.img";
    {
      const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::ftruncate(fd, 8 << 20) != 0) return refuse(std::strerror(errno));
      ::close(fd);
    }
    const std::string make =
        "mkfs.ext4 -q -F -b 1024 -m 0 '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return refuse("mkfs.ext4 -b 1024 failed or is missing");
    const std::string mount =
        "mount -o loop '" + image.string() + "' '" + root_.string() + "' >/dev/null 2>&1";
    if (std::system(mount.c_str()) != 0) return refuse("cannot mount a loop device here");
    mounted_ = true;
    return true;
  }

  // Writes a file of zeros until the volume refuses a single block more, then
  // gives back `left` bytes (whole blocks) and flushes, so exactly that much
  // is free.
  void fill_volume(size_t left) {
    const fs::path spare = root_ / "spare";
    {
      const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      const std::vector<char> bytes(left, 1);
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::fsync(fd);
      ::close(fd);
    }
    const fs::path filler = root_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::vector<char> block(64 * 1024);
    for (size_t size : {size_t{64 * 1024}, size_t{1024}}) {
      while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    ::fsync(fd);
    ::close(fd);
    fs::remove(spare);
    ::sync();
  }

  bool refuse(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }

  bool mounted_ = false;
  std::string reason_;
};

// SQLite grows its shared-memory index by writing one byte per 4 KiB page and
// maps it; on 1 KiB blocks the rest of each page stays a hole, and on a full
// volume the first write into a hole killed the process with SIGBUS (a verify
// or prune of a store on a full disk). Now the store takes a region's whole
// space before SQLite maps it: with too little room it fails with a plain
// "disk is full" and the process lives.
TEST_F(SmallBlocksFullDiskTest, AStoreOnAFullVolumeOfSmallBlocksFailsCleanly) {
  if (!mount_small_block_volume()) GTEST_SKIP() << reason_;
  open();
  for (int i = 0; i < 20; ++i) {
    // Appended, not "f" + to_string: GCC 12 at -O3 warns falsely about the latter.
    std::string name = "f";
    name += std::to_string(i);
    const fs::path file = write_file(name, std::string(2000 + i, 'a' + i));
    auto captured = capture_version(*store_, file);
    ASSERT_TRUE(captured) << captured.error().chain();
  }
  ASSERT_TRUE(inspect().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  store_.reset();
  // A new index must be made (as after a restart on another machine's copy),
  // with room for SQLite's one byte per page but not for whole pages.
  for (const char* suffix : {"-shm", "-wal"})
    fs::remove(root_ / (kMetadataFileName + std::string(suffix)));
  ASSERT_NO_FATAL_FAILURE(fill_volume(9 * 1024));

  // In a child: without the fix the process dies of SIGBUS.
  auto answer = platform::testing::run_in_child([&] {
    auto store = open_store(root_);
    if (!store) return store.error().chain();
    if (auto used = store_used_bytes(**store); !used) return used.error().chain();
    if (auto collected = collect_orphan_chunks(**store); !collected) {
      return collected.error().chain();
    }
    return std::string("ok");
  });
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_NE(answer->find("database or disk is full"), std::string::npos) << *answer;
}

}  // namespace
}  // namespace tidewell::storage::testing
