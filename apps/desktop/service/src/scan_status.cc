#include "tidewell/service/scan_status.h"

#include <nlohmann/json.hpp>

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
  return "idle";
}

std::string format_completed_at(UtcTime time) {
  // The store's one time form, with "Z" in place of its "+00:00".
  std::string text = format_rfc3339(time);
  if (text.ends_with(kStoreZone))
    text.replace(text.size() - kStoreZone.size(), kStoreZone.size(), "Z");
  return text;
}

nlohmann::ordered_json scan_status_json(const ScanStatus& status) {
  using Json = nlohmann::ordered_json;
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  Json record = Json::object();
  record["running"] = status.running;
  record["outcome"] = scan_outcome_word(status.outcome);
  record["discovered_files"] = status.discovered_files;
  record["processed_files"] = status.processed_files;
  record["snapshot_files"] = status.snapshot_files;
  record["skipped_files"] = status.skipped_files;
  record["failed_files"] = status.failed_files;
  record["processed_bytes"] = status.processed_bytes;
  record["current_path"] = optional_text(status.current_path);
  record["last_error"] = optional_text(status.last_error);
  record["completed_at"] =
      status.completed_at ? Json(format_completed_at(*status.completed_at)) : Json(nullptr);
  return record;
}

}  // namespace tidewell::service
