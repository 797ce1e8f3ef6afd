// A volume that goes away under a protected folder, told to a whole engine with
// the real notifier: the folder is the volume's mount point, or the volume is
// mounted inside it. Unmounting must make the folder unavailable and take
// nothing it held for deleted; a new engine (what pausing and resuming starts)
// over the volume when it is back finds every history where it was. The
// volumes are tmpfs mounts of the test's own, so the test needs root (as CI
// runs) and skips, saying why, without it; a tmpfs keeps nothing when it is
// unmounted, so the volume that comes back is given the same files again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_end_to_end_support.h"
#include "tidewell/platform/testing/test_volume.h"

namespace tidewell::engine {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing_support::EngineEndToEndTest;
using testing_support::eventually;
using testing_support::write_file;

using Files = std::vector<std::string>;

struct VolumeStory {
  const char* name;
  fs::path mount_point;  // below the protected folder; "" for the folder itself
  std::vector<std::pair<fs::path, std::string>> on_volume;  // below the mount point
  std::vector<std::pair<fs::path, std::string>> beside;     // in the folder, off the volume
  Files expected;
};

void PrintTo(const VolumeStory& story, std::ostream* out) { *out << story.name; }

class VolumeTest : public EngineEndToEndTest, public ::testing::WithParamInterface<VolumeStory> {
 protected:
  fs::path on_volume(const fs::path& rest) const { return in(GetParam().mount_point / rest); }

  void write_story_files() {
    for (const auto& [path, content] : GetParam().on_volume) write_file(on_volume(path), content);
    for (const auto& [path, content] : GetParam().beside) write_file(in(path), content);
  }

  bool all_live() { return logical_files() == GetParam().expected; }
};

TEST_P(VolumeTest, AnUnmountedVolumeMakesItsFolderUnavailableAndDeletesNothing) {
  const VolumeStory& story = GetParam();
  platform::testing::TestVolume volume(in(story.mount_point));
  if (auto refused = volume.mount()) GTEST_SKIP() << *refused;
  start();
  write_story_files();
  ASSERT_TRUE(eventually([&] { return all_live(); })) << ::testing::PrintToString(logical_files());
  std::vector<Uuid> ids;
  for (const auto& [path, content] : story.on_volume) ids.push_back(logical_id(on_volume(path)));

  ASSERT_EQ(volume.unmount(), std::nullopt);
  ASSERT_TRUE(eventually([&] {
    const auto unwatched = engine_->unwatched_roots();
    return unwatched.size() == 1 && unwatched.front() == folders_.root;
  }));
  // Said by the watcher, or by the rescan the unmount asks for, whichever came last.
  const auto degraded = engine_degraded_reason(*engine_);
  ASSERT_TRUE(degraded);
  EXPECT_THAT(*degraded, HasSubstr(folders_.root.string() +
                                   ": the folder's volume went away (unmounted or unplugged)"));
  // A rescan passes the folder over, and says so.
  request_rescan(*engine_);
  ASSERT_TRUE(eventually([&] {
    const auto text = engine_degraded_reason(*engine_);
    return text && text->find("recovery scan degraded after queueing 0 changes: scan " +
                              folders_.root.string() + ": the folder's volume went away") !=
                       std::string::npos;
  })) << engine_degraded_reason(*engine_).value_or("");
  // What is off the volume is still protected.
  for (const auto& [path, content] : story.beside) write_file(in(path), content + " again");
  for (const auto& [path, content] : story.beside) {
    ASSERT_TRUE(eventually([&] { return versions_of(in(path)) == 2; })) << path;
  }
  // The last rescan and flush of a stop record nothing for the volume either.
  engine_.reset();
  EXPECT_THAT(logical_files(), ElementsAreArray(story.expected));

  // The volume comes back, and a new engine watches it again.
  ASSERT_EQ(volume.mount(), std::nullopt);
  write_story_files();
  start();
  EXPECT_TRUE(engine_->unwatched_roots().empty());
  const auto& [first, content] = story.on_volume.front();
  write_file(on_volume(first), content + " edited after the return");
  ASSERT_TRUE(eventually(
      [&] { return restored(on_volume(first)) == content + " edited after the return"; }));
  engine_.reset();
  EXPECT_THAT(logical_files(), ElementsAreArray(story.expected));
  for (size_t i = 0; i < story.on_volume.size(); ++i) {
    const fs::path path = on_volume(story.on_volume[i].first);
    SCOPED_TRACE(path.string());
    EXPECT_EQ(logical_id(path), ids[i]);
    EXPECT_FALSE(newest_is_marker(path));
  }
  EXPECT_EQ(versions_of(on_volume(first)), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Stories, VolumeTest,
    ::testing::Values(VolumeStory{"TheFolderIsTheMountPoint",
                                  "",
                                  {{"a.txt", "a"}, {"sub/b.txt", "b"}},
                                  {},
                                  {"a.txt live", "sub/b.txt live"}},
                      VolumeStory{"TheVolumeIsMountedInsideTheFolder",
                                  "drive",
                                  {{"a.txt", "a"}, {"sub/b.txt", "b"}},
                                  {{"plain.txt", "off the volume"}},
                                  {"drive/a.txt live", "drive/sub/b.txt live", "plain.txt live"}}),
    [](const ::testing::TestParamInfo<VolumeStory>& story) { return story.param.name; });

}  // namespace
}  // namespace tidewell::engine
