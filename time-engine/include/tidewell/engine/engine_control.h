// The pause switch of a running engine, shared by the protection service and
// the engine's worker, and the count of the worker's passes: lone atomics that
// order nothing else.
#pragma once

#include <atomic>
#include <cstdint>

namespace tidewell::engine {

// The one run-time switch of an engine. While paused the engine still
// receives, pairs and merges changes, but captures and rescans nothing.
struct EngineControl {
  std::atomic<bool> paused{false};
  // Passes of the worker completed so far (paused ones too: a paused pass takes
  // in changes and captures nothing). What was settled when a pass began has
  // been recorded, or given its retry, once the count has gone past it: tests
  // wait on it to see that something did not happen.
  std::atomic<uint64_t> passes{0};
};

void set_engine_paused(EngineControl& control, bool paused);

}  // namespace tidewell::engine
