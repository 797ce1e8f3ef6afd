/*
 * Starts, owns and stops the running engine. A start settles the paths and ignore policy, builds
 * the queue and the notifier, watches the roots, and hands the receiving end with the worker state
 * to a new thread; events then flow from the notifier's callback through the queue to that worker.
 * The handle, the callback and the worker share one EngineShared record for flags and status.
 * Stopping goes the other way: the notifier first, then the worker, which is joined.
 */
#include "tidewell/engine/time_engine.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "engine_shared.h"
#include "event_queue.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/paths.h"
#include "worker_loop.h"
#include "worker_state.h"

namespace tidewell::engine {

namespace {

// The notifier names what it reports after the roots as given, and the store
// makes every path it keeps absolute against the working folder of the moment:
// a relative root would let the two disagree, and the matching forms of the
// exclusions with them. Everything is made absolute once, here.
Result<fs::path> absolute_form(const fs::path& path, const std::string& what) {
  Result<fs::path> absolute = storage::normalize_path(path);
  if (!absolute) {
    return fail(std::move(absolute).error().context("make the Time Engine " + what + " " +
                                                    path_text(path) + " absolute"));
  }
  return absolute;
}

// No texts give nullopt rather than an empty string, so a start without problems sets no startup
// text; "a" and "b" give "a; b".
std::optional<std::string> joined(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += "; ";
    out += texts[i];
  }
  return out;
}

}  // namespace

// The root is examined with lstat, so a symbolic link is refused even when its target is a folder.
// A root that is missing or cannot be read is refused as well, while a plain file passes.
bool is_watchable_root(const IgnorePolicy& policy, const fs::path& root) {
  if (is_ignored(policy, root)) return false;
  Result<platform::FileMetadata> metadata = platform::lstat_path(root);
  return metadata && metadata->type != platform::FileType::kSymlink;
}

// Held through a unique_ptr, so moving the handle moves one pointer and the parts stay where they
// are. A moved-from handle has none; a stopped one keeps its record, so its status can still be
// asked for.
struct TimeEngine::Running {
  std::unique_ptr<EventSender> sender;  // the handle's own sender; null once stopped
  std::unique_ptr<platform::Notifier> watcher;
  std::vector<fs::path> unwatched_roots;
  // Roots the worker found gone with their volume since the start.
  std::shared_ptr<LostRoots> lost_roots;
  std::shared_ptr<EngineShared> shared;
  std::thread worker;
};

TimeEngine::TimeEngine(std::unique_ptr<Running> running) : running_(std::move(running)) {}

TimeEngine::TimeEngine(TimeEngine&& other) noexcept = default;

TimeEngine& TimeEngine::operator=(TimeEngine&& other) noexcept {
  if (this != &other) {
    // The engine held so far must be stopped and joined before its record is replaced: destroying
    // a std::thread that is still joinable ends the process.
    stop_time_engine(*this);
    running_ = std::move(other.running_);
  }
  return *this;
}

TimeEngine::~TimeEngine() { stop_time_engine(*this); }

// Roots refused at the start come first, then those lost since, without repeating one already
// listed. The handle must hold an engine, so not after it was moved from.
std::vector<fs::path> TimeEngine::unwatched_roots() const {
  std::vector<fs::path> roots = running_->unwatched_roots;
  for (fs::path& lost : running_->lost_roots->list()) {
    if (std::find(roots.begin(), roots.end(), lost) == roots.end())
      roots.push_back(std::move(lost));
  }
  return roots;
}

EngineControl& TimeEngine::control() const { return *running_->shared->control; }

const std::shared_ptr<EngineControl>& TimeEngine::shared_control() const {
  return running_->shared->control;
}

// Unlike the accessors above, this may be asked of a moved-from handle, which answers false.
bool TimeEngine::worker_running() const {
  return running_ && running_->shared->worker_running.load();
}

std::string TimeEngine::worker_thread_name() { return kWorkerThreadName; }

Result<TimeEngine> start_time_engine(std::shared_ptr<storage::Store> store,
                                     const std::vector<fs::path>& protected_roots,
                                     const std::vector<fs::path>& exclusions,
                                     const fs::path& data_root, const EngineOptions& options,
                                     std::shared_ptr<EngineControl> control,
                                     const EngineEnvironment& environment) {
  // A data root or exclusion that cannot be made absolute fails the whole start, since the ignore
  // policy is built from them. A protected root in the same state is only reported as unwatched.
  TW_ASSIGN_OR_RETURN(const fs::path data, absolute_form(data_root, "data root"));
  std::vector<fs::path> excluded;
  for (const fs::path& exclusion : exclusions) {
    TW_ASSIGN_OR_RETURN(fs::path absolute, absolute_form(exclusion, "exclusion"));
    excluded.push_back(std::move(absolute));
  }
  IgnorePolicy policy = compose_ignore_policy(data, excluded);

  std::vector<fs::path> candidates;
  std::vector<fs::path> unwatched;
  std::vector<std::string> texts;
  for (const fs::path& given : protected_roots) {
    Result<fs::path> absolute = storage::normalize_path(given);
    // When normalizing failed, the path as given stands in, so the unwatched list and the text can
    // still name the root.
    const fs::path& root = absolute ? *absolute : given;
    if (absolute && is_watchable_root(policy, root)) {
      candidates.push_back(root);
    } else {
      unwatched.push_back(root);
      texts.push_back("watch root unavailable/degraded at startup: " + path_text(root));
    }
  }

  EventQueue queue = make_event_queue(kEventQueueCapacity);
  if (!control) control = std::make_shared<EngineControl>();
  auto shared = std::make_shared<EngineShared>(control);

  // The callback holds its own sender and the shared record, never the handle,
  // so the handle can move while the notifier runs.
  auto notifier = environment.make_notifier(
      [sender = queue.sender, shared](Result<platform::WatchEvent> result) {
        handle_watch_event(sender, shared->rescan_requested, std::move(result));
      });
  if (!notifier) {
    return fail(std::move(notifier).error().context("create native Time Engine watcher"));
  }

  std::vector<fs::path> watched;
  for (const fs::path& root : candidates) {
    // One root that cannot be watched does not stop the others: it joins the unwatched roots, and
    // its error chain goes into the startup status.
    Status watch = (*notifier)->watch(root);
    if (watch) {
      watched.push_back(root);
    } else {
      unwatched.push_back(root);
      texts.push_back("watch " + path_text(root) + ": " + watch.error().chain());
    }
  }

  // The worker gets only the roots whose watch succeeded, not every candidate.
  WorkerContext context{make_worker_state(options, std::move(policy), watched, control),
                        std::move(queue.receiver), watched, shared, options.log};
  context.state.capture_policy.data_root = data;
  context.state.capture_policy.store = std::move(store);
  context.state.capture_policy.read_volume_space = environment.read_volume_space;
  shared->status.set_startup(joined(texts));
  // Taken before the context moves into the thread; the handle and the worker then share the same
  // list, which is how later losses reach unwatched_roots.
  std::shared_ptr<LostRoots> lost_roots = context.state.lost_roots;

  std::thread worker;
  // Set before the thread exists, so that a started engine is not reported as stopped; the catch
  // below takes it back when no thread could be created.
  shared->worker_running.store(true);
  try {
    worker = start_engine_thread(std::move(context));
  } catch (const std::system_error& error) {
    shared->worker_running.store(false);
    // The notifier stops when it goes out of scope here.
    return fail(Error::io(error.code()).context("spawn Time Engine worker"));
  }
  auto running = std::make_unique<TimeEngine::Running>();
  // A second sender beside the callback's copy, so that a stop message can still be sent after the
  // notifier is gone.
  running->sender = std::make_unique<EventSender>(std::move(queue.sender));
  running->watcher = std::move(*notifier);
  running->unwatched_roots = std::move(unwatched);
  running->lost_roots = std::move(lost_roots);
  running->shared = std::move(shared);
  running->worker = std::move(worker);
  return TimeEngine(std::move(running));
}

// May be called repeatedly, as the destructor does after an explicit stop: the second time the
// notifier and sender are null and the thread is no longer joinable, so nothing happens. It blocks
// until the worker has ended.
void stop_time_engine(TimeEngine& engine) {
  if (!engine.running_) return;
  TimeEngine::Running& running = *engine.running_;
  // The notifier goes first, so that no new events are queued behind the stop message.
  running.watcher.reset();
  running.shared->stop_requested.store(true);
  // The result is ignored because the stop flag is already set by then, whether or not the queue
  // takes the message.
  if (running.sender) (void)running.sender->offer(StopMessage{});
  if (running.worker.joinable()) running.worker.join();
  running.sender.reset();
}

EngineShared& shared_of(const TimeEngine& engine) { return *engine.running_->shared; }

// Calls the overload that takes EngineShared, not itself.
void request_rescan(TimeEngine& engine) { request_rescan(shared_of(engine)); }

std::optional<std::string> engine_degraded_reason(const TimeEngine& engine) {
  return engine_degraded_reason(shared_of(engine));
}

}  // namespace tidewell::engine
