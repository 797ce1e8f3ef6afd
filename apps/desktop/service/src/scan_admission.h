// Whether the baseline scan may capture one file now: the Safety Reserve of the
// data root's volume first (a shortfall runs one maintenance pass), then the
// quota, recomputed for every file, making room in the store when it can.
// Runs on the scan thread; the store steps take its connection lock.
#pragma once

#include <cstdint>

#include "scan_worker.h"
#include "tidewell/common/result.h"

namespace tidewell::service {

// Admits a file of estimate bytes, or fails with the refusal ("Time Engine
// safety reserve reached: ...", "file cannot fit inside configured version
// quota: ...", "configured version quota reached: ...") or the error of the
// volume query, the maintenance pass or a store step.
Status admit_scan_file(const ScanInputs& inputs, uint64_t estimate);

}  // namespace tidewell::service
