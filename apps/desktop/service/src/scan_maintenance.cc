/*
 * Forwards the scan's inputs to one maintenance pass and hands back only its success or its error.
 */
#include "scan_maintenance.h"

#include "tidewell/service/maintenance.h"

namespace tidewell::service {

Status run_scan_maintenance(const ScanInputs& inputs) {
  TW_RETURN_IF_ERROR(run_maintenance_pass(*inputs.store, inputs.storage_policy, inputs.data_root,
                                          inputs.volume_query));
  return {};
}

}  // namespace tidewell::service
