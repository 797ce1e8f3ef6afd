/*
 * Looks up a data root's shared capture state in one process-wide registry.
 */
#include "capture_coordination.h"

#include "root_registry.h"

namespace tidewell::storage {

std::shared_ptr<CaptureCoordination> capture_coordination_for_root(const fs::path& canonical_root) {
  // Constructed once, even when several threads make the first call together.
  static RootRegistry<CaptureCoordination> registry;
  return registry.get(canonical_root);
}

}  // namespace tidewell::storage
