// A small volume of the test's own (tmpfs) mounted on a folder, for the stories
// of a volume that goes away and comes back. Mounting needs root (as CI runs)
// and the right to mount: without either, mount() says why, and the test skips
// with that reason. Linux only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tidewell::platform::testing {

class TestVolume {
 public:
  // Nothing mounted yet.
  explicit TestVolume(std::filesystem::path folder);
  TestVolume(const TestVolume&) = delete;
  TestVolume& operator=(const TestVolume&) = delete;
  // Unmounts what is still mounted.
  ~TestVolume();

  // Mounts a new, empty volume on the folder (created when missing). None when
  // it worked; otherwise the reason it did not, to skip with.
  std::optional<std::string> mount();
  // Unmounts it: what it held is gone with it. None when it worked.
  std::optional<std::string> unmount();
  // Mounts it again read-only, keeping what it holds. None when it worked.
  std::optional<std::string> make_read_only();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace tidewell::platform::testing
