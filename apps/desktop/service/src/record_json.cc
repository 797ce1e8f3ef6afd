/*
 * Turns the service's records into JSON for the page in two ways: the mappers build an
 * ordered_json value field by field, while tracked_file_rows_text writes its text straight into
 * one string. ordered_json keeps keys in the order they were inserted, so the order of the
 * assignments is the order of the output. The row mapper and the text writer produce the same
 * record and must change together, in names, order and handling of nulls. Larger records nest
 * smaller ones: a summary holds rows, a status report holds a scan status.
 */
#include "record_json.h"

#include <variant>

#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"

namespace tidewell::service {

namespace {

// Both arms name ordered_json so that the conditional has one type. An absent value becomes an
// explicit null, so the key stays in the record either way.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// One overload for each preview kind, picked by std::visit from the alternative the payload holds.
// There is no catch-all, so a new alternative that converts to none of these types fails to
// compile instead of going out without a kind.
struct JsonOf {
  nlohmann::ordered_json operator()(const TextPreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "text";
    json["text"] = p.text;
    json["truncated"] = p.truncated;
    return json;
  }
  nlohmann::ordered_json operator()(const ImagePreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "image";
    json["mime"] = p.mime;
    json["data_base64"] = p.data_base64;
    return json;
  }
  nlohmann::ordered_json operator()(const PdfPreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "pdf";
    json["data_base64"] = p.data_base64;
    return json;
  }
  nlohmann::ordered_json operator()(const UnsupportedPreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "unsupported";
    json["extension"] = p.extension;
    json["size"] = p.size;
    return json;
  }
  nlohmann::ordered_json operator()(const UnavailablePreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "unavailable";
    json["extension"] = p.extension;
    json["size"] = p.size;
    json["reason"] = p.reason;
    return json;
  }
};

}  // namespace

nlohmann::ordered_json tracked_file_row_json(const TrackedFileRow& row) {
  // A new value is null and turns into an object at the first keyed assignment.
  nlohmann::ordered_json json;
  json["logical_file_id"] = row.logical_file_id;
  json["current_path"] = row.current_path;
  json["deleted"] = row.deleted;
  json["currently_protected"] = row.currently_protected;
  json["version_count"] = row.version_count;
  json["latest_captured_at"] = optional_json(row.latest_captured_at);
  json["latest_size"] = optional_json(row.latest_size);
  return json;
}

nlohmann::ordered_json tracked_files_summary_json(const TrackedFilesSummary& summary) {
  nlohmann::ordered_json json;
  json["change_token"] = summary.change_token;
  json["unchanged"] = summary.unchanged;
  // The counts and rows are left out here, not sent as null or zero, so a reader must test
  // unchanged before looking for them.
  if (summary.unchanged) return json;
  json["protected_files"] = summary.protected_files;
  json["recovery_points"] = summary.recovery_points;
  // Made an array up front because a default value is null: with no rows the page gets [] and not
  // null.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const TrackedFileRow& row : summary.newest) rows.push_back(tracked_file_row_json(row));
  json["newest"] = std::move(rows);
  return json;
}

namespace {

// A JSON string as the library's compact dump writes it: quote and backslash
// escaped, control characters as their short escape or \u00xx, the rest as it
// is; a text that is not UTF-8 has each bad sequence replaced by U+FFFD first.
void append_json_string(std::string& out, std::string_view text) {
  // The repaired text passes the check, so the recursion goes one level deep. The temporary string
  // lives until the inner call returns, which keeps the view into it valid.
  if (!is_valid_utf8(text)) {
    append_json_string(out, utf8_lossy(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Going byte by byte is enough: in valid UTF-8 the bytes of a multi-byte character are all 0x80
  // or above, so none can pass for a quote, a backslash or a control character.
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string tracked_file_rows_text(const std::vector<TrackedFileRow>& rows) {
  std::string out;
  // An estimate and not a limit: 240 bytes a row plus the two brackets, so three rows reserve 722.
  // Longer rows just make the string grow.
  out.reserve(rows.size() * 240 + 2);
  out += '[';
  for (const TrackedFileRow& row : rows) {
    // After the opening bracket the size is 1, so the first row gets no comma and each later one
    // does.
    if (out.size() > 1) out += ',';
    out += "{\"logical_file_id\":";
    append_json_string(out, row.logical_file_id);
    out += ",\"current_path\":";
    append_json_string(out, row.current_path);
    out += row.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    out += row.currently_protected ? ",\"currently_protected\":true"
                                   : ",\"currently_protected\":false";
    out += ",\"version_count\":" + std::to_string(row.version_count);
    out += ",\"latest_captured_at\":";
    if (row.latest_captured_at) {
      append_json_string(out, *row.latest_captured_at);
    } else {
      out += "null";
    }
    out += ",\"latest_size\":";
    // The test is for presence, not value: a size of 0 is written as 0, and only an absent one as
    // null.
    out += row.latest_size ? std::to_string(*row.latest_size) : "null";
    out += '}';
  }
  out += ']';
  return out;
}

nlohmann::ordered_json version_row_json(const VersionRow& row) {
  nlohmann::ordered_json json;
  json["version_id"] = row.version_id;
  json["logical_file_id"] = row.logical_file_id;
  json["path"] = row.path;
  json["file_size"] = row.file_size;
  json["captured_at"] = row.captured_at;
  json["modified_at"] = optional_json(row.modified_at);
  json["is_deleted"] = row.is_deleted;
  return json;
}

nlohmann::ordered_json maintenance_report_json(const MaintenanceReport& report) {
  nlohmann::ordered_json json;
  json["storage_before_bytes"] = report.storage_before_bytes;
  json["storage_after_bytes"] = report.storage_after_bytes;
  json["target_quota_bytes"] = report.target_quota_bytes;
  json["safety_reserve_bytes"] = report.safety_reserve_bytes;
  json["disk_free_bytes"] = report.disk_free_bytes;
  json["action_required"] = report.action_required;
  return json;
}

nlohmann::ordered_json preview_payload_json(const PreviewPayload& payload) {
  return std::visit(JsonOf{}, payload);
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
  // The time is formatted only when there is one; otherwise the key is still sent, with null.
  record["completed_at"] =
      status.completed_at ? Json(format_completed_at(*status.completed_at)) : Json(nullptr);
  return record;
}

nlohmann::ordered_json settings_view_json(const SettingsView& view) {
  using Json = nlohmann::ordered_json;
  Json record = Json::object();
  record["onboarding_complete"] = view.onboarding_complete;
  record["protected_roots"] = view.protected_roots;
  record["exclusions"] = view.exclusions;
  record["storage_mode"] = view.storage_mode;
  record["custom_quota_bytes"] =
      view.custom_quota_bytes ? Json(*view.custom_quota_bytes) : Json(nullptr);
  record["launch_at_login"] = view.launch_at_login;
  return record;
}

nlohmann::ordered_json status_report_json(const StatusReport& report) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["free_bytes"] = report.free_bytes;
  record["total_bytes"] = report.total_bytes;
  record["effective_quota_bytes"] = report.effective_quota_bytes;
  record["recommended_quota_bytes"] = report.recommended_quota_bytes;
  record["safety_reserve_bytes"] = report.safety_reserve_bytes;
  record["storage_used_bytes"] = report.storage_used_bytes;
  record["watched_roots"] = report.watched_roots;
  record["unavailable_watch_roots"] = report.unavailable_watch_roots;
  // The first arm sets the type of the conditional, and nullptr converts to a JSON null.
  record["watcher_error"] =
      report.watcher_error ? nlohmann::ordered_json(*report.watcher_error) : nullptr;
  record["engine_running"] = report.engine_running;
  record["onboarding_complete"] = report.onboarding_complete;
  record["scan"] = scan_status_json(report.scan);
  return record;
}

nlohmann::ordered_json folder_choice_json(const std::optional<fs::path>& folder) {
  if (!folder) return nlohmann::ordered_json(nullptr);
  // A path may hold bytes that are not UTF-8, and by default the JSON library throws when it dumps
  // such a string, so they are replaced first. The text can then differ from the real path.
  return nlohmann::ordered_json(utf8_lossy(path_bytes(*folder)));
}

}  // namespace tidewell::service
