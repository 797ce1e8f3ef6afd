// The body of the engine's worker thread: one iteration after another (a
// recovery rescan when one is asked for and the last is at least 2 s old, a wait
// of at most 100 ms for the next message, one processing pass) until told to
// stop, then a last pending rescan and a bounded flush of what is still pending.
// The worker owns its WorkerState alone; it shares only the EngineShared record
// (status slots under their lock, lone atomic flags) with the handle and the
// notifier's callback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_clock.h"
#include "engine_shared.h"
#include "event_queue.h"
#include "tidewell/common/log.h"
#include "tidewell/engine/engine_control.h"
#include "tidewell/engine/ignore_policy.h"
#include "worker_state.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

// The name our records give the worker thread. The kernel keeps only its first
// 15 characters ("tidewell-time-e").
inline constexpr const char* kWorkerThreadName = "tidewell-time-engine";

inline constexpr std::chrono::nanoseconds kMessageWait = std::chrono::milliseconds(100);
inline constexpr std::chrono::nanoseconds kRescanSpacing = std::chrono::seconds(2);
inline constexpr std::chrono::nanoseconds kFlushPoll = std::chrono::milliseconds(50);
inline constexpr std::chrono::nanoseconds kLongestFlush = std::chrono::seconds(5);
// How long a flush pass begun within the budget may go on past it, between two
// changes or two chunks, before it is cut short.
inline constexpr std::chrono::nanoseconds kLongestFlushOverrun = std::chrono::seconds(1);
// How long the last rescan before the worker ends may walk: the one who stops
// the engine waits for it, and the next engine's start-up rescan finds what an
// unfinished one leaves.
inline constexpr std::chrono::nanoseconds kLongestShutdownRescan = std::chrono::milliseconds(500);

// What the worker thread takes over when it starts.
struct WorkerContext {
  WorkerState state;
  EventReceiver receiver;
  // The watched roots in the caller's form, walked by recovery rescans with
  // state.ignore_policy.
  std::vector<fs::path> roots;
  std::shared_ptr<EngineShared> shared;
  Log log;
};

// Starts the worker's thread, named kWorkerThreadName: it runs the loop and its
// shutdown steps. An exception that escapes them ends this thread alone, so
// the handle's join always completes, and is reported with
// report_worker_stopped. Clears worker_running when the thread ends, however it
// ends. Throws std::system_error when no thread can be started.
std::thread start_engine_thread(WorkerContext context);

// Tells that the worker died: "Time Engine worker stopped: {reason}" in the
// status and as an error in the log.
void report_worker_stopped(EngineShared& shared, const Log& log, const std::string& reason);

// Iterations until a Stop message, a queue without senders or stop_requested;
// then shutdown_recovery_scan and drain_and_flush_on_shutdown.
void engine_worker_loop(WorkerContext& context, const WorkerClock& clock);

// Whether a requested rescan may run at now: none has run yet, or the last one
// began at least 2 s earlier.
bool rescan_gate_open(std::optional<EngineInstant> last_rescan, EngineInstant now);

// The last rescan before the worker ends: runs when one is requested and the
// engine is not paused, whatever the spacing, and ends unfinished (queueing no
// removals) after kLongestShutdownRescan.
void shutdown_recovery_scan(WorkerState& state, const std::vector<fs::path>& roots,
                            const IgnorePolicy& ignore_policy, std::atomic<bool>& rescan_requested,
                            EngineInstant now, EngineStatus& status);

// Time the shutdown flush may take: the quiet period plus one 50 ms poll per
// look needed (at least one) plus 100 ms, at most 5 s.
std::chrono::nanoseconds shutdown_flush_budget(std::chrono::nanoseconds quiet_period,
                                               uint8_t stable_observations);

// Takes what is still queued into the work map, turns pending rename halves
// into removals, then runs passes every 50 ms until the map is empty, the
// budget is spent or the engine is paused; a pass still running
// kLongestFlushOverrun after the budget's end is ended between two changes, or
// within a capture between two chunks (recording nothing of that file). Failures are dropped: what
// is left is found again by the rescan of the next start.
void drain_and_flush_on_shutdown(WorkerState& state, EventReceiver& receiver,
                                 const WorkerClock& clock);

}  // namespace tidewell::engine
