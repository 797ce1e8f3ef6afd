#include "tidewell/storage/pins.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "store_fixture.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/renames.h"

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
  EXPECT_EQ(refused.error().outermost(), "cannot pin a deletion marker");
  EXPECT_EQ(refused.error().messages().size(), 1u);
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

}  // namespace
}  // namespace tidewell::storage::testing
