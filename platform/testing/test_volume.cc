/*
 * Mounts, remounts and unmounts a tmpfs on one folder, with mounted_ telling the destructor
 * whether there is anything left to undo. A system call that fails is turned into text from errno
 * at once.
 */
#include "tidewell/platform/testing/test_volume.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tidewell::platform::testing {

TestVolume::TestVolume(std::filesystem::path folder) : folder_(std::move(folder)) {}

TestVolume::~TestVolume() {
  // Detached, so that a folder a failed test left open cannot keep it.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::optional<std::string> TestVolume::mount() {
  // Checked before the folder is created, so a test skipped here leaves nothing behind.
  if (::geteuid() != 0) return "mounting a volume needs root";
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return "create " + folder_.string() + ": " + error.message();
  if (::mount("tidewell-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") != 0) {
    return "mount a tmpfs on " + folder_.string() + ": " + std::strerror(errno);
  }
  mounted_ = true;
  return std::nullopt;
}

std::optional<std::string> TestVolume::unmount() {
  // Without flags this fails with EBUSY while a file in the volume is open; mounted_ then stays
  // true and the destructor still detaches it.
  if (::umount2(folder_.c_str(), 0) != 0) {
    return "unmount " + folder_.string() + ": " + std::strerror(errno);
  }
  mounted_ = false;
  return std::nullopt;
}

std::optional<std::string> TestVolume::make_read_only() {
  // MS_REMOUNT changes the existing mount, so its files stay. The nosuid and nodev flags are
  // repeated because a remount sets the flags anew.
  if (::mount("tidewell-test", folder_.c_str(), "tmpfs",
              MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=8m") != 0) {
    return "remount " + folder_.string() + " read-only: " + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace tidewell::platform::testing
