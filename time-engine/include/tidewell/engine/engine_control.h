// The pause switch of a running engine, shared by the protection service and
// the engine's worker: a lone atomic that orders nothing else.
#pragma once

#include <atomic>

namespace tidewell::engine {

// The one run-time switch of an engine. While paused the engine still
// receives, pairs and merges changes, but captures and rescans nothing.
struct EngineControl {
  std::atomic<bool> paused{false};
};

void set_engine_paused(EngineControl& control, bool paused);

}  // namespace tidewell::engine
