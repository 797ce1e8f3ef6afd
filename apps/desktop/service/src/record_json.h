// The records the page receives, as the JSON values the dispatcher answers
// with: each record's fields in declared order under their snake_case names,
// an absent optional as null. Private to the service, so that only the
// dispatcher and these mappers compile the JSON library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tidewell/service/file_lists.h"
#include "tidewell/service/maintenance.h"
#include "tidewell/service/preview.h"
#include "tidewell/service/scan_status.h"
#include "tidewell/service/settings_view.h"
#include "tidewell/service/status_report.h"

namespace tidewell::service {

nlohmann::ordered_json status_report_json(const StatusReport& report);
nlohmann::ordered_json scan_status_json(const ScanStatus& status);
nlohmann::ordered_json settings_view_json(const SettingsView& view);
nlohmann::ordered_json tracked_file_row_json(const TrackedFileRow& row);
// The compact JSON text of a list of rows, the same text as dumping the list
// of tracked_file_row_json values, written straight: a list of 100,000 rows
// answers without building a JSON value for each.
std::string tracked_file_rows_text(const std::vector<TrackedFileRow>& rows);
nlohmann::ordered_json version_row_json(const VersionRow& row);
// Only change_token and unchanged (true) when the summary is unchanged.
nlohmann::ordered_json tracked_files_summary_json(const TrackedFilesSummary& summary);
// {"kind": "text", ...} with the variant's fields in order.
nlohmann::ordered_json preview_payload_json(const PreviewPayload& payload);
nlohmann::ordered_json maintenance_report_json(const MaintenanceReport& report);
// choose_folder's answer: the folder as text (bad sequences as U+FFFD), or null.
nlohmann::ordered_json folder_choice_json(const std::optional<std::filesystem::path>& folder);

}  // namespace tidewell::service
