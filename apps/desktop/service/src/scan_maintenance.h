// The maintenance pass as the baseline scan's admission runs it: with the
// scan's storage policy, data root and volume query; its report is discarded.
#pragma once

#include "scan_worker.h"
#include "tidewell/common/result.h"

namespace tidewell::service {

Status run_scan_maintenance(const ScanInputs& inputs);

}  // namespace tidewell::service
