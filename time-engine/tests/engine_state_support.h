// A worker state over a real store and a real protected root, as an engine
// builds it, for tests that drive passes and rescans with explicit instants.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "store_support.h"
#include "tidewell/engine/engine_options.h"
#include "tidewell/engine/ignore_policy.h"
#include "worker_state.h"

namespace tidewell::engine::testing_support {

// Plenty of free space on a 1 TiB volume, whatever the store holds.
inline Result<VolumeFigures> roomy_volume(const fs::path&) {
  constexpr uint64_t kTiB = uint64_t{1} << 40;
  return VolumeFigures{kTiB / 2, kTiB};
}

inline WorkerState worker_state_for(const StoreFolders& folders,
                                    const EngineOptions& options = {}) {
  IgnorePolicy policy = default_ignore_policy();
  add_excluded_prefix(policy, folders.data);
  WorkerState state = make_worker_state(options, std::move(policy), {folders.root}, nullptr);
  state.capture_policy.data_root = folders.data;
  state.capture_policy.store = folders.store;
  state.capture_policy.read_volume_space = &roomy_volume;
  return state;
}

}  // namespace tidewell::engine::testing_support
