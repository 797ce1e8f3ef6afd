#include "tidewell/storage/pins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "connection.h"
#include "store_checks.h"
#include "store_fixture.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/renames.h"
#include "tidewell/storage/restore.h"

namespace tidewell::storage::testing {
namespace {

static_assert(std::is_nothrow_move_constructible_v<VersionPin>);
static_assert(std::is_nothrow_move_assignable_v<VersionPin>);
static_assert(!std::is_copy_constructible_v<VersionPin>);
static_assert(!std::is_copy_assignable_v<VersionPin>);

class PinsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    file_ = write_file("f.txt", "pinned content");
    auto version = capture_version(*store_, file_);
    ASSERT_TRUE(version && *version);
    id_ = (*version)->id;
  }

  VersionPin pin() {
    auto pin = pin_version(*store_, id_);
    EXPECT_TRUE(pin) << pin.error().chain();
    return std::move(*pin);
  }

  size_t entries() {
    std::lock_guard lock(store_->pin_table().mutex);
    return store_->pin_table().counts.size();
  }
  uint64_t count_of(const Uuid& id) {
    std::lock_guard lock(store_->pin_table().mutex);
    auto it = store_->pin_table().counts.find(id);
    return it == store_->pin_table().counts.end() ? 0 : it->second;
  }

  fs::path file_;
  Uuid id_;
};

TEST_F(PinsTest, EachPinCountsOnceUntilItIsReleased) {
  VersionPin first = pin();
  VersionPin second = pin();
  EXPECT_EQ(count_of(id_), 2u);
  unpin_version(first);
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(is_version_pinned(*store_, id_));
  EXPECT_EQ(count_of(id_), 1u);
  unpin_version(first);  // a released pin releases nothing more
  EXPECT_EQ(count_of(id_), 1u);
  unpin_version(second);
  EXPECT_FALSE(is_version_pinned(*store_, id_));
  EXPECT_EQ(entries(), 0u);  // the entry goes with the last pin
}

TEST_F(PinsTest, APinReleasesItselfWhenDroppedAndMovesWithoutCountingTwice) {
  {
    VersionPin outer = pin();
    {
      VersionPin moved(std::move(outer));
      EXPECT_FALSE(outer.held());
      EXPECT_EQ(moved.version_id(), id_);
      EXPECT_EQ(count_of(id_), 1u);
      outer = std::move(moved);
      EXPECT_EQ(count_of(id_), 1u);
    }
    EXPECT_EQ(count_of(id_), 1u);  // the moved-from handle released nothing
  }
  EXPECT_EQ(count_of(id_), 0u);

  // Assigning over a held pin releases the old one.
  const auto other = capture_version(*store_, write_file("g.txt", "other"));
  ASSERT_TRUE(other && *other);
  VersionPin a = pin();
  auto b = pin_version(*store_, (*other)->id);
  ASSERT_TRUE(b);
  a = std::move(*b);
  EXPECT_EQ(count_of(id_), 0u);
  EXPECT_EQ(count_of((*other)->id), 1u);
}

TEST_F(PinsTest, UnknownVersionsAndDeletionMarkersCannotBePinned) {
  const Uuid unknown = Uuid::random_v4();
  auto missing = pin_version(*store_, unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "version " + unknown.to_string() + " not found");
  EXPECT_GT(missing.error().messages().size(), 1u);

  ASSERT_TRUE(record_deletion_marker(*store_, file_));
  const Uuid marker = Uuid::parse(text("SELECT id FROM versions WHERE is_deleted = 1")).value();
  auto refused = pin_version(*store_, marker);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "cannot pin a deletion marker: version " + marker.to_string());
  EXPECT_EQ(entries(), 0u);  // failures create no entry

  // The content version before the marker can still be pinned.
  EXPECT_TRUE(pin_version(*store_, id_));
}

TEST_F(PinsTest, APinIsSeenThroughEveryStoreOfTheSameDataRoot) {
  auto second = open_store(dir_ / "." / root_.filename());
  ASSERT_TRUE(second) << second.error().chain();
  auto held = pin_version(**second, id_);
  ASSERT_TRUE(held);
  EXPECT_TRUE(is_version_pinned(*store_, id_));
  auto deleted = delete_versions(*store_, std::vector<Uuid>{id_});
  ASSERT_TRUE(deleted) << deleted.error().chain();
  EXPECT_EQ(*deleted, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 1);
  second->reset();  // dropping the handle it was taken through keeps the pin
  EXPECT_TRUE(is_version_pinned(*store_, id_));
  unpin_version(*held);
  EXPECT_FALSE(is_version_pinned(*store_, id_));
}

TEST_F(PinsTest, ReleasingAPinNeverWaitsForTheConnection) {
  VersionPin held = pin();
  // A capture or restore holding the connection would deadlock an unpin that
  // needed it; the release takes the pin lock alone.
  auto connection = store_->lock();
  unpin_version(held);
  EXPECT_FALSE(is_version_pinned(*store_, id_));
}

TEST_F(PinsTest, PinningNeverWaitsForTheConnection) {
  // A capture holds the connection while it commits, a pruning step while it
  // deletes; a restore or preview that pins meanwhile does not wait for them.
  auto connection = store_->lock();
  VersionPin held = pin();
  EXPECT_TRUE(is_version_pinned(*store_, id_));
  const Uuid unknown = Uuid::random_v4();
  EXPECT_FALSE(pin_version(*store_, unknown));
  EXPECT_EQ(count_of(unknown), 0u);
}

// Restores under a pin run while another thread keeps capturing new content,
// pruning to nothing and thinning as if a year had passed: a version pinned
// before a deletion takes its locks is never deleted under the pin, so every
// pinned restore succeeds with the bytes that were captured.
TEST_F(PinsTest, PinnedVersionsSurviveThinningAndPruningRunningMeanwhile) {
  std::mutex mutex;
  std::map<Uuid, std::vector<uint8_t>> captured;  // every version ever captured
  std::vector<Uuid> order;
  const auto record = [&](const VersionRecord& version, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex);
    captured[version.id] = std::move(bytes);
    order.push_back(version.id);
  };
  const std::string first = "pinned content";
  captured[id_].assign(first.begin(), first.end());
  order.push_back(id_);

  std::atomic<bool> done = false;
  std::thread deleter([&] {
    for (uint64_t round = 1; !done; ++round) {
      auto bytes = random_bytes(3000 + round % 7, round);
      write_file("f.txt", bytes);
      record(capture_new_version(*store_, file_), std::move(bytes));
      EXPECT_TRUE(prune_for_space(*store_, 0));
      EXPECT_TRUE(apply_retention(*store_, utc_now() + std::chrono::hours(24 * 365)));
    }
  });

  int pinned_restores = 0;
  for (size_t i = 0; i < 300; ++i) {
    Uuid id;
    std::vector<uint8_t> expected;
    {
      std::lock_guard lock(mutex);
      id = order[order.size() - 1 - i % std::min<size_t>(order.size(), 3)];
      expected = captured[id];
    }
    auto held = pin_version(*store_, id);
    if (!held) {
      // Deleted before the pin was taken: the one way a pin can be refused here.
      EXPECT_EQ(held.error().outermost(), "version " + id.to_string() + " not found");
      continue;
    }
    // Two reads, so that deletion steps run between them under the pin. No
    // early return: the other thread must be stopped and joined.
    for (int read = 0; read < 2; ++read) {
      auto bytes = preview_version_bytes(*store_, id);
      EXPECT_TRUE(bytes) << bytes.error().chain();
      if (bytes) {
        EXPECT_EQ(*bytes, expected);
      }
    }
    ++pinned_restores;
  }
  done = true;
  deleter.join();
  EXPECT_GT(pinned_restores, 0);
  EXPECT_EQ(entries(), 0u);
  expect_store_sound(*store_);
}

}  // namespace
}  // namespace tidewell::storage::testing
