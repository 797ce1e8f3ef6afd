/*
 * Stands in for the system's notifier: a test pushes events and errors through a control, and they
 * reach the callback of the newest living notifier. Each notifier shares a slot with its control,
 * which holds the callback and outlives the notifier. The control's mutex_ guards its records, and
 * a slot's callback_mutex is held while a callback runs. Code holding mutex_ must not take
 * callback_mutex, because a callback that calls watch() takes them in the opposite order.
 */
#include "tidewell/platform/testing/fake_notifier.h"

#include <algorithm>
#include <utility>

#include "watch_errors.h"

namespace tidewell::platform::testing {

// The callback of one notifier; cleared when the notifier is destroyed. The
// callback runs under callback_mutex so that destruction waits for a delivery
// in progress and none starts afterwards.
struct FakeNotifierControl::Slot {
  std::mutex callback_mutex;
  WatchCallback callback;  // guarded by callback_mutex; empty once destroyed
  bool alive = true;       // guarded by the control's mutex_
};

// factory() calls shared_from_this(), which needs an object already owned by a shared_ptr.
std::shared_ptr<FakeNotifierControl> FakeNotifierControl::create() {
  return std::make_shared<FakeNotifierControl>(Key{});
}

NotifierFactory FakeNotifierControl::factory() {
  return [self = shared_from_this()](WatchCallback callback) -> Result<std::unique_ptr<Notifier>> {
    {
      // The lock ends before the notifier is made, as its constructor locks the same mutex.
      std::lock_guard lock(self->mutex_);
      if (self->start_failure_) return fail(*self->start_failure_);
    }
    return std::unique_ptr<Notifier>(std::make_unique<FakeNotifier>(self, std::move(callback)));
  };
}

void FakeNotifierControl::fail_start(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(error);
}

void FakeNotifierControl::fail_watch(const std::filesystem::path& root, int errno_value) {
  std::lock_guard lock(mutex_);
  // Stays in force until cleared, and a second call for the same root replaces the error number.
  watch_failures_[root] = errno_value;
}

void FakeNotifierControl::clear_watch_failure(const std::filesystem::path& root) {
  std::lock_guard lock(mutex_);
  watch_failures_.erase(root);
}

bool FakeNotifierControl::push(WatchEvent event) { return deliver(std::move(event)); }

bool FakeNotifierControl::push_error(Error error) { return deliver(fail(std::move(error))); }

bool FakeNotifierControl::push_overflow() {
  WatchEvent event;
  event.kind = WatchEventKind::kOther;
  event.need_rescan = true;
  return push(std::move(event));
}

std::vector<std::filesystem::path> FakeNotifierControl::watched_roots() const {
  std::lock_guard lock(mutex_);
  return watched_;
}

std::vector<std::filesystem::path> FakeNotifierControl::watch_calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

size_t FakeNotifierControl::notifiers_made() const {
  std::lock_guard lock(mutex_);
  // Slots of destroyed notifiers stay in the list, so this counts them too.
  return slots_.size();
}

size_t FakeNotifierControl::notifiers_alive() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->alive; }));
}

Status FakeNotifierControl::on_watch(const std::filesystem::path& root) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so a refused root appears in watch_calls() but not in
  // watched_roots().
  calls_.push_back(root);
  if (auto failure = watch_failures_.find(root); failure != watch_failures_.end()) {
    return fail(watch_refusal_error(failure->second));
  }
  watched_.push_back(root);
  return {};
}

bool FakeNotifierControl::deliver(Result<WatchEvent> result) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
      if ((*it)->alive) {
        slot = *it;
        break;
      }
    }
  }
  if (!slot) return false;
  // Taken after mutex_ is released, so the callback may call back into the control. It must not
  // push to the same notifier, which would lock this mutex twice.
  std::lock_guard lock(slot->callback_mutex);
  // The notifier may have been destroyed since its slot was picked.
  if (!slot->callback) return false;
  slot->callback(std::move(result));
  return true;
}

FakeNotifier::FakeNotifier(WatchCallback callback)
    : FakeNotifier(FakeNotifierControl::create(), std::move(callback)) {}

FakeNotifier::FakeNotifier(std::shared_ptr<FakeNotifierControl> control, WatchCallback callback)
    : control_(std::move(control)), slot_(std::make_shared<FakeNotifierControl::Slot>()) {
  // Set before the slot is listed, so a delivery cannot find a living notifier without its
  // callback.
  slot_->callback = std::move(callback);
  std::lock_guard lock(control_->mutex_);
  control_->slots_.push_back(slot_);
}

FakeNotifier::~FakeNotifier() {
  {
    std::lock_guard lock(control_->mutex_);
    // Comes first, so that new deliveries pass this notifier over while the lock below waits for a
    // running one. A callback must not destroy its own notifier, since it would wait for itself.
    slot_->alive = false;
  }
  std::lock_guard lock(slot_->callback_mutex);
  slot_->callback = nullptr;
}

Status FakeNotifier::watch(const std::filesystem::path& root) { return control_->on_watch(root); }

void FakeNotifier::push(WatchEvent event) {
  // Delivers to this notifier's own slot, even when the control has a newer one.
  std::lock_guard lock(slot_->callback_mutex);
  if (slot_->callback) slot_->callback(std::move(event));
}

void FakeNotifier::push_error(Error error) {
  std::lock_guard lock(slot_->callback_mutex);
  if (slot_->callback) slot_->callback(fail(std::move(error)));
}

void FakeNotifier::fail_watch(const std::filesystem::path& root, int errno_value) {
  control_->fail_watch(root, errno_value);
}

std::vector<std::filesystem::path> FakeNotifier::watched_roots() const {
  return control_->watched_roots();
}

}  // namespace tidewell::platform::testing
