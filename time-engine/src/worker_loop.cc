#include "worker_loop.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "event_intake.h"
#include "pending_renames.h"
#include "recovery_rescan.h"
#include "retry_policy.h"
#include "root_availability.h"
#include "settled_changes.h"
#include "tidewell/platform/thread_start.h"

namespace tidewell::engine {

namespace {

bool paused(const WorkerState& state) { return state.control->paused.load(); }

enum class Iteration { kGoOn, kLeave };

// The rescan step of an iteration; kLeave ends the iteration early (a pause
// interrupted the walk, so there is nothing to wait for or process yet).
Iteration rescan_if_due(WorkerContext& context, std::optional<EngineInstant>& last_rescan,
                        EngineInstant now) {
  WorkerState& state = context.state;
  EngineShared& shared = *context.shared;
  if (paused(state) || !rescan_gate_open(last_rescan, now)) return Iteration::kGoOn;
  // Left requested: it runs at the first iteration after the deferral ends.
  if (state.rescans_deferred && state.rescans_deferred()) return Iteration::kGoOn;
  if (!take_rescan_request(shared)) return Iteration::kGoOn;

  // A stop ends the walk between two entries: whoever stops the engine waits
  // for its worker, and the next engine rescans anyway.
  Result<RescanResult> result =
      recovery_rescan(state, context.roots, state.ignore_policy, now,
                      [&] { return paused(state) || shared.stop_requested.load(); });
  last_rescan = now;
  if (!result) {
    request_rescan(shared);
    shared.status.set(StatusSlot::kWatcher,
                      "watcher queue recovery rescan failed: " + result.error().outermost());
    return Iteration::kGoOn;
  }
  if (result->interrupted) {
    request_rescan(shared);
    return Iteration::kLeave;
  }
  set_rescan_status(*result, shared.status, "recovery scan degraded");
  return Iteration::kGoOn;
}

// Roots whose volume went away: unavailable from now on, and said so.
void report_roots_unavailable(WorkerContext& context, const std::vector<fs::path>& roots) {
  for (const fs::path& root : mark_roots_unavailable(context.state, roots)) {
    context.shared->status.set(StatusSlot::kWatcher, unavailable_root_text(root));
  }
}

// The wait step; kLeave when the loop is over (Stop, or no sender left).
Iteration take_message(WorkerContext& context, const WorkerClock& clock) {
  Received received = context.receiver.receive(kMessageWait);
  switch (received.status) {
    case ReceiveStatus::kTimeout:
      return Iteration::kGoOn;
    case ReceiveStatus::kDisconnected:
      return Iteration::kLeave;
    case ReceiveStatus::kMessage:
      break;
  }
  EngineMessage& message = *received.message;
  if (auto* event = std::get_if<platform::WatchEvent>(&message)) {
    if (event->roots_unavailable) {
      report_roots_unavailable(context, event->paths);
      return Iteration::kGoOn;
    }
    ingest_watch_event(context.state, *event, clock.now());
    // The notifier's own notice that events were lost.
    if (event->need_rescan) request_rescan(*context.shared);
    return Iteration::kGoOn;
  }
  if (auto* error = std::get_if<WatcherError>(&message)) {
    context.shared->status.set(StatusSlot::kWatcher, error->error.chain());
    request_rescan(*context.shared);
    return Iteration::kGoOn;
  }
  return Iteration::kLeave;  // StopMessage
}

void run_pass(WorkerContext& context, EngineInstant now) {
  WorkerState& state = context.state;
  EngineShared& shared = *context.shared;
  Status pass = process_settled_changes(state, now);
  if (pass) {
    if (state.work_map.empty() && !shared.rescan_requested.load()) {
      shared.status.set(StatusSlot::kCaptureRetry, std::nullopt);
    }
    return;
  }
  if (std::exchange(state.give_up_rescan, false)) request_rescan(shared);
  const Error& error = pass.error();
  std::string text = "Time Engine capture failed: " + error.outermost();
  // The log has the failing change already, with its whole chain.
  shared.status.set(is_non_retryable_capture_error(error) ? StatusSlot::kCaptureFailure
                                                          : StatusSlot::kCaptureRetry,
                    std::move(text));
}

}  // namespace

bool rescan_gate_open(std::optional<EngineInstant> last_rescan, EngineInstant now) {
  return !last_rescan || age_at(now, *last_rescan) >= kRescanSpacing;
}

std::thread start_engine_thread(WorkerContext context) {
  // Held apart from the context, which a failure may leave half torn down.
  const std::shared_ptr<EngineShared> shared = context.shared;
  const Log log = context.log;
  // Nothing the worker calls throws by design; when something does all the
  // same, nothing records changes any more, and the status must not read as
  // healthy while the engine is silently dead. The program goes on: its page
  // says so.
  platform::ThreadEnded died = [shared, log](const std::string& reason) {
    report_worker_stopped(*shared, log, reason);
    shared->worker_running.store(false);
  };
  return platform::start_thread(
      kWorkerThreadName, log,
      [context = std::move(context)]() mutable {
        const WorkerClock clock;
        engine_worker_loop(context, clock);
        context.shared->worker_running.store(false);
      },
      std::move(died));
}

void report_worker_stopped(EngineShared& shared, const Log& log, const std::string& reason) {
  const std::string text = "Time Engine worker stopped: " + reason;
  shared.status.set(StatusSlot::kWorkerStopped, text);
  log.error(text);
}

void engine_worker_loop(WorkerContext& context, const WorkerClock& clock) {
  EngineShared& shared = *context.shared;
  std::optional<EngineInstant> last_rescan;
  context.state.stop_captures = [&shared] { return shared.stop_requested.load(); };
  while (!shared.stop_requested.load()) {
    const EngineInstant now = clock.now();
    if (rescan_if_due(context, last_rescan, now) == Iteration::kLeave) continue;
    if (take_message(context, clock) == Iteration::kLeave) break;
    run_pass(context, clock.now());
    context.state.control->passes.fetch_add(1);
  }
  context.state.stop_captures = {};
  shutdown_recovery_scan(context.state, context.roots, context.state.ignore_policy,
                         shared.rescan_requested, clock.now(), shared.status);
  drain_and_flush_on_shutdown(context.state, context.receiver, clock);
}

void shutdown_recovery_scan(WorkerState& state, const std::vector<fs::path>& roots,
                            const IgnorePolicy& ignore_policy, std::atomic<bool>& rescan_requested,
                            EngineInstant now, EngineStatus& status) {
  if (paused(state)) return;
  if (!rescan_requested.exchange(false)) return;
  const auto deadline = std::chrono::steady_clock::now() + kLongestShutdownRescan;
  Result<RescanResult> result = recovery_rescan(state, roots, ignore_policy, now, [&] {
    return paused(state) || std::chrono::steady_clock::now() >= deadline;
  });
  if (!result) {
    status.set(StatusSlot::kWatcher,
               "shutdown recovery rescan failed: " + result.error().outermost());
    return;
  }
  set_rescan_status(*result, status, "shutdown recovery scan degraded");
}

std::chrono::nanoseconds shutdown_flush_budget(std::chrono::nanoseconds quiet_period,
                                               uint8_t stable_observations) {
  const auto polls = std::max<int>(stable_observations, 1);
  const auto looks = std::chrono::duration_cast<std::chrono::nanoseconds>(kFlushPoll * polls);
  const auto extra = std::chrono::nanoseconds(std::chrono::milliseconds(100));
  // Each addition saturates, so a huge quiet period ends at the cap too.
  const EngineInstant budget = add_saturating(add_saturating(quiet_period, looks), extra);
  return std::min(budget, kLongestFlush);
}

void drain_and_flush_on_shutdown(WorkerState& state, EventReceiver& receiver,
                                 const WorkerClock& clock) {
  for (;;) {
    Received received = receiver.try_receive();
    if (received.status != ReceiveStatus::kMessage) break;
    // Stop messages and watcher errors no longer matter: nothing will rescan.
    // A volume that went away still does: the flush must not mark what it held.
    if (auto* event = std::get_if<platform::WatchEvent>(&*received.message)) {
      if (event->roots_unavailable) {
        (void)mark_roots_unavailable(state, event->paths);
      } else {
        ingest_watch_event(state, *event, clock.now());
      }
    }
  }
  const EngineInstant now = clock.now();
  for (Change& change : take_settled_changes(state.pending_renames, now, true)) {
    admit_change(state, std::move(change), now);
  }

  const auto deadline = std::chrono::steady_clock::now() +
                        shutdown_flush_budget(state.quiet_period, state.stable_observations);
  const auto past_deadline = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  // A pass begun within the budget may overrun it by kLongestFlushOverrun, no
  // more: a pass over many settled files, or one large file, would otherwise
  // keep whoever stops the engine waiting for all of it. What is cut off is
  // left to the next engine's start-up rescan.
  const auto hard_end = deadline + kLongestFlushOverrun;
  state.stop_captures = [hard_end] { return std::chrono::steady_clock::now() >= hard_end; };
  while (!state.work_map.empty()) {
    if (past_deadline()) break;
    if (paused(state)) break;
    // Nobody reads the status any more: each change that fails here is in
    // the log (count_failure), and the next engine's rescan finds it.
    (void)process_settled_changes(state, clock.now());
    if (state.work_map.empty()) break;
    std::this_thread::sleep_for(kFlushPoll);
  }
  state.stop_captures = {};
}

}  // namespace tidewell::engine
