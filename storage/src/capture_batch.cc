#include "tidewell/storage/capture_batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "capture_commit.h"
#include "capture_prepare.h"
#include "capture_slots.h"
#include "chunk_threads.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/thread_name.h"
#include "tidewell/platform/thread_start.h"

namespace tidewell::storage {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperThreadName = "tidewell-capture";

unsigned default_helpers() {
  // Leaves a processor to the recording thread and the rest of the machine.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(processors - 1, 1u, 4u);
}

struct Item {
  std::filesystem::path path;
  bool claimed = false;
  std::optional<Result<PreparedFile>> prepared;
};

}  // namespace

struct CaptureBatch::Impl {
  std::shared_ptr<Store> store;
  CaptureBatchLimits limits;
  CaptureStop stop;
  CaptureOpen open;
  std::atomic<bool> abandoned{false};

  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable item_done;
  std::deque<Item> items;  // in the order added; the front is recorded first
  bool closing = false;
  Clock::time_point last_recorded = Clock::now();
  std::vector<std::jthread> helpers;
  // Threads lent to the chunks of large files, no more than there are
  // helpers: a lone large file, which leaves the other helpers idle, gets
  // their share, and small files borrow none.
  std::optional<ChunkThreadBudget> chunk_threads;

  bool stopped() const { return abandoned.load() || (stop && stop()); }

  void run_helper() {
    for (;;) {
      std::unique_lock lock(mutex);
      Item* item = nullptr;
      work_ready.wait(lock, [&] {
        if (closing) return true;
        auto it =
            std::find_if(items.begin(), items.end(), [](const Item& i) { return !i.claimed; });
        if (it == items.end()) return false;
        item = &*it;
        return true;
      });
      if (closing) return;
      item->claimed = true;
      const std::filesystem::path path = item->path;
      lock.unlock();

      Result<PreparedFile> prepared = prepare(path);

      lock.lock();
      // Items leave the deque only once prepared, so this one is still in it;
      // deque elements keep their place while others come and go at the ends.
      item->prepared.emplace(std::move(prepared));
      lock.unlock();
      item_done.notify_all();
    }
  }

  Result<PreparedFile> prepare(const std::filesystem::path& path) {
    const CaptureStop asked = [this] { return stopped(); };
    if (asked()) {
      return fail_condition(Condition::kCaptureStopped,
                            "capture stopped before it was recorded: " + path_bytes(path));
    }
    TW_ASSIGN_OR_RETURN(CaptureSlots::Lease slot, store->capture_slots().acquire());
    // The group's objects are flushed together before its commit.
    return prepare_capture(*store, *slot, path, asked, ObjectFlush::kLater, &*chunk_threads, open);
  }

  size_t in_flight_limit() const { return limits.max_files + helpers.size(); }

  // Records the prepared files at the front when a limit is reached (or, with
  // all, every file once prepared), appending their outcomes to out.
  void record_due(std::vector<CapturedFile>& out, bool all) {
    for (;;) {
      std::unique_lock lock(mutex);
      if (all) {
        item_done.wait(lock, [&] {
          return std::all_of(items.begin(), items.end(),
                             [](const Item& i) { return i.prepared.has_value(); });
        });
      } else if (items.size() >= in_flight_limit()) {
        item_done.wait(lock, [&] { return items.front().prepared.has_value(); });
      }
      size_t ready = 0;
      uint64_t bytes = 0;
      for (const Item& item : items) {
        if (!item.prepared) break;
        ++ready;
        if (*item.prepared) bytes += (*item.prepared)->total;
      }
      const bool due = all ? ready > 0
                           : ready >= limits.max_files || bytes >= limits.max_bytes ||
                                 (ready > 0 && (Clock::now() - last_recorded >= limits.max_wait ||
                                                items.size() >= in_flight_limit()));
      if (!due) return;
      std::vector<Item> group;
      group.reserve(ready);
      for (size_t i = 0; i < ready; ++i) {
        group.push_back(std::move(items.front()));
        items.pop_front();
      }
      last_recorded = Clock::now();
      lock.unlock();
      record_group(group, out);
      if (!all) return;
    }
  }

  void record_group(std::vector<Item>& group, std::vector<CapturedFile>& out) {
    std::vector<PreparedFile> files;
    for (Item& item : group) {
      if (*item.prepared) files.push_back(std::move(**item.prepared));
    }
    auto recorded = record_prepared(*store, files);
    size_t next = 0;
    for (Item& item : group) {
      CapturedFile captured{std::move(item.path), std::optional<VersionRecord>()};
      if (!*item.prepared) {
        captured.outcome = fail(std::move(item.prepared->error()));
      } else if (!recorded) {
        captured.outcome = fail(recorded.error());
      } else {
        captured.outcome = std::move((*recorded)[next++]);
      }
      out.push_back(std::move(captured));
    }
  }
};

CaptureBatch::CaptureBatch(std::shared_ptr<Store> store, CaptureBatchLimits limits,
                           CaptureStop stop, CaptureOpen open)
    : impl_(std::make_unique<Impl>()) {
  impl_->store = std::move(store);
  impl_->limits = limits;
  impl_->limits.max_files = std::max<size_t>(1, limits.max_files);
  impl_->stop = std::move(stop);
  impl_->open = std::move(open);
  const unsigned helpers = limits.helpers > 0 ? limits.helpers : default_helpers();
  impl_->chunk_threads.emplace(helpers);
  // On Linux a thread is born with its creator's name: for as long as it took
  // a helper to rename itself, it would pass for the thread that made it (a
  // scan, the engine's worker), so the creator wears the helpers' name
  // meanwhile. A Windows thread is born with none, so each helper names itself.
  const std::string own_name = platform::current_thread_name();
  platform::name_current_thread(kHelperThreadName);
  for (unsigned i = 0; i < helpers; ++i) {
    impl_->helpers.emplace_back(platform::thread_body(
        kHelperThreadName, impl_->store->log(), [impl = impl_.get()] { impl->run_helper(); }));
  }
  platform::name_current_thread(own_name);
}

CaptureBatch::~CaptureBatch() {
  impl_->abandoned.store(true);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
  }
  impl_->work_ready.notify_all();
  impl_->helpers.clear();  // joins
}

std::vector<CapturedFile> CaptureBatch::add(std::filesystem::path path) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->items.push_back(Item{std::move(path), false, std::nullopt});
  }
  impl_->work_ready.notify_one();
  std::vector<CapturedFile> out;
  impl_->record_due(out, false);
  return out;
}

std::vector<CapturedFile> CaptureBatch::finish() {
  std::vector<CapturedFile> out;
  impl_->record_due(out, true);
  return out;
}

}  // namespace tidewell::storage
