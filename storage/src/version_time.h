// The capture time of a new version row: now, unless the file's newest row is
// not older (a clock stepped back, or a row committed while this call waited
// for the lock). Histories order by capture time, and the newest row is what
// thinning, pruning and "unchanged" all go by, so a new row must come last.
#pragma once

#include <chrono>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"

namespace tidewell::storage {

inline Result<UtcTime> time_after_newest(UtcTime now, std::string_view newest_captured_at) {
  TW_ASSIGN_OR_RETURN(const UtcTime newest_at, parse_rfc3339(newest_captured_at));
  if (now > newest_at) return now;
  return newest_at + std::chrono::nanoseconds(1);
}

}  // namespace tidewell::storage
