// A notifier for tests: records the roots it is asked to watch, can refuse some of
// them with a chosen errno, and hands events or errors that the test pushes to
// the callback synchronously, on the pushing thread. All members are thread-safe;
// pushes to a destroyed notifier are dropped, as the real one calls nobody after
// its destructor.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/platform/notifier.h"

namespace tidewell::platform::testing {

// What the test holds: outlives the notifiers it makes, so a test can drive the
// notifier that an engine built through factory() and owns.
class FakeNotifierControl : public std::enable_shared_from_this<FakeNotifierControl> {
  struct Key {};  // only create() builds one, so shared_from_this always works

 public:
  static std::shared_ptr<FakeNotifierControl> create();
  explicit FakeNotifierControl(Key) {}

  // A factory that builds FakeNotifiers bound to this control. While a start
  // failure is set, it returns that error instead.
  NotifierFactory factory();
  void fail_start(std::optional<Error> error);

  // watch(root) fails with Error::io(errno_value) (through the same wording the
  // real notifier uses, so ENOSPC names the watch limit) until cleared.
  void fail_watch(const std::filesystem::path& root, int errno_value);
  void clear_watch_failure(const std::filesystem::path& root);

  // Delivers to the most recently made notifier that is still alive. Returns
  // false when there is none.
  bool push(WatchEvent event);
  bool push_error(Error error);
  // A need_rescan event, as after a kernel queue overflow.
  bool push_overflow();

  // Roots successfully watched by live or past notifiers, in call order.
  std::vector<std::filesystem::path> watched_roots() const;
  // Every root watch() was called with, failed ones included.
  std::vector<std::filesystem::path> watch_calls() const;
  size_t notifiers_made() const;
  size_t notifiers_alive() const;

 private:
  friend class FakeNotifier;

  struct Slot;
  Status on_watch(const std::filesystem::path& root);
  bool deliver(Result<WatchEvent> result);

  mutable std::mutex mutex_;
  std::optional<Error> start_failure_;
  std::map<std::filesystem::path, int> watch_failures_;
  std::vector<std::filesystem::path> watched_;
  std::vector<std::filesystem::path> calls_;
  std::vector<std::shared_ptr<Slot>> slots_;  // one per notifier made, in order
};

// The notifier itself; usable on its own (without a control) as well.
class FakeNotifier final : public Notifier {
 public:
  explicit FakeNotifier(WatchCallback callback);
  FakeNotifier(std::shared_ptr<FakeNotifierControl> control, WatchCallback callback);
  ~FakeNotifier() override;
  FakeNotifier(const FakeNotifier&) = delete;
  FakeNotifier& operator=(const FakeNotifier&) = delete;

  Status watch(const std::filesystem::path& root) override;

  // Calls the callback now, on this thread.
  void push(WatchEvent event);
  void push_error(Error error);
  void fail_watch(const std::filesystem::path& root, int errno_value);
  std::vector<std::filesystem::path> watched_roots() const;

 private:
  std::shared_ptr<FakeNotifierControl> control_;
  std::shared_ptr<FakeNotifierControl::Slot> slot_;
};

}  // namespace tidewell::platform::testing
