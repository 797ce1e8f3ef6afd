// The baseline scan's progress and outcome, kept in the application state
// behind the scan status lock and sent to the page as a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tidewell/common/time.h"

namespace tidewell::service {

enum class ScanOutcome { kIdle, kRunning, kSucceeded, kPartial, kCancelled, kFailed };

// The lower-case word the page receives: "idle", "running", ...
std::string_view scan_outcome_word(ScanOutcome outcome);

struct ScanStatus {
  bool running = false;
  ScanOutcome outcome = ScanOutcome::kIdle;
  uint64_t discovered_files = 0;
  uint64_t processed_files = 0;  // captured, skipped or failed
  uint64_t snapshot_files = 0;   // a new version was recorded
  uint64_t skipped_files = 0;    // content equalled the latest version
  uint64_t failed_files = 0;     // refused by admission or capture failed
  uint64_t processed_bytes = 0;  // sizes of captured and skipped files
  std::optional<std::string> current_path;
  std::optional<std::string> last_error;
  std::optional<UtcTime> completed_at;

  friend bool operator==(const ScanStatus&, const ScanStatus&) = default;
};

// RFC 3339 in UTC with "Z" as the zone and the shortest exact fraction of 3, 6
// or 9 digits, none when the sub-second part is zero.
std::string format_completed_at(UtcTime time);

}  // namespace tidewell::service
