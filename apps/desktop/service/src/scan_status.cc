/*
 * Turns a scan's outcome and completion time into text.
 */
#include "tidewell/service/scan_status.h"

namespace tidewell::service {

namespace {
constexpr std::string_view kStoreZone = "+00:00";
}  // namespace

std::string_view scan_outcome_word(ScanOutcome outcome) {
  switch (outcome) {
    case ScanOutcome::kIdle:
      return "idle";
    case ScanOutcome::kRunning:
      return "running";
    case ScanOutcome::kSucceeded:
      return "succeeded";
    case ScanOutcome::kPartial:
      return "partial";
    case ScanOutcome::kCancelled:
      return "cancelled";
    case ScanOutcome::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enumerators; without it the function would end with no
  // return value.
  return "idle";
}

std::string format_completed_at(UtcTime time) {
  // The store's one time form, with "Z" in place of its "+00:00".
  std::string text = format_rfc3339(time);
  // 10:00:00+00:00 becomes 10:00:00Z; text with another ending is returned unchanged.
  if (text.ends_with(kStoreZone))
    text.replace(text.size() - kStoreZone.size(), kStoreZone.size(), "Z");
  return text;
}

}  // namespace tidewell::service
