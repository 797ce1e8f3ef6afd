/*
 * Reads the settings record from a parsed JSON document and writes it back as indented text.
 * settings_from_json picks the object or the array form by the top-level value; both walk the same
 * field table and hand each value to read_field, which stores it in one AppSettings. The first
 * value that does not fit ends the read with a RecordError, so a caller gets a complete record or
 * a message. Writing is a single pass that fails on a path that is not UTF-8.
 */
#include "settings_record.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"

namespace tidewell::service {

namespace {

using Json = nlohmann::ordered_json;
using ReadResult = tl::expected<void, RecordError>;

// A name's place here is also its index in read_field's switch and its position in the array form,
// so the table and the switch must change together.
constexpr std::array<const char*, 7> kFieldNames = {
    "schema_version", "onboarding_complete", "protected_roots",  "exclusions",
    "storage_policy", "launch_at_login",     "protection_paused"};
// The first five names must be present; launch_at_login and protection_paused, at indexes 5 and 6,
// may be missing. A new required field has to sit before them.
constexpr size_t kRequiredFields = 5;

constexpr const char* kAutomatic = "Automatic";
constexpr const char* kFixedBytes = "FixedBytes";
constexpr const char* kUnbounded = "UnboundedWithSafetyReserve";

tl::unexpected<RecordError> record_error(std::string message) {
  return tl::unexpected<RecordError>(RecordError{std::move(message)});
}

tl::unexpected<RecordError> invalid_type(const Json& value, std::string_view expected) {
  return record_error("invalid type: " + describe_json_value(value) + ", expected " +
                      std::string(expected));
}

tl::expected<bool, RecordError> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// Gives the number when it lies in 0..max; name appears in the message as the expected type. With
// a max of 4294967295, 4294967296 is an invalid value, while 1.5 or a string is an invalid type.
tl::expected<uint64_t, RecordError> read_unsigned(const Json& value, std::string_view name,
                                                  uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number <= max) return number;
    return record_error("invalid value: integer `" + value.dump() + "`, expected " +
                        std::string(name));
  }
  // The parser holds non-negative integers as unsigned, so a parsed number that gets here is
  // negative. It is reported as a bad value, not a bad type.
  if (value.is_number_integer()) {
    return record_error("invalid value: integer `" + value.dump() + "`, expected " +
                        std::string(name));
  }
  return invalid_type(value, name);
}

tl::expected<std::vector<fs::path>, RecordError> read_paths(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<fs::path> paths;
  paths.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string()) return invalid_type(element, "path string");
    const std::string& text = element.get_ref<const std::string&>();
    // JSON can carry a NUL inside a string, but system calls that take C strings would cut the
    // path short at that byte.
    if (holds_nul(text)) {
      return record_error("invalid value: path string containing a NUL character `" +
                          shown_with_nul(text) + "`, expected path string");
    }
    paths.push_back(path_from_bytes(element.get_ref<const std::string&>()));
  }
  return paths;
}

tl::expected<StoragePolicy, RecordError> read_unit_variant(std::string_view name) {
  if (name == kAutomatic) return StoragePolicy::automatic();
  if (name == kUnbounded) return StoragePolicy::unbounded();
  // The bare name lacks its number; this variant has to come as a map, such as {"FixedBytes":
  // 1024}.
  if (name == kFixedBytes) {
    return record_error("invalid type: unit variant, expected newtype variant");
  }
  return record_error("unknown variant `" + utf8_lossy(name) + "`, expected one of `" + kAutomatic +
                      "`, `" + kFixedBytes + "`, `" + kUnbounded + "`");
}

// Accepts a bare name or a map with one entry: {"FixedBytes": 1024} gives a fixed policy of 1024
// bytes, and {"Automatic": null} means the same as "Automatic".
tl::expected<StoragePolicy, RecordError> read_policy(const Json& value,
                                                     std::optional<std::string> duplicate) {
  if (value.is_string()) return read_unit_variant(value.get_ref<const std::string&>());
  if (!value.is_object()) return invalid_type(value, "string or map");
  // A key given twice is two entries of the map, however the value kept them.
  const size_t entries = value.size() + (duplicate ? 1 : 0);
  // For {"FixedBytes": 1, "FixedBytes": 2} the value holds one key and duplicate is set, so
  // entries is 2 and the map is refused. An empty map gives 0 and is refused too.
  if (entries != 1) {
    return record_error("invalid length " + std::to_string(entries) +
                        ", expected map with a single key");
  }
  const auto entry = value.begin();
  const std::string& name = entry.key();
  const Json& payload = entry.value();
  if (name == kFixedBytes) {
    auto bytes = read_unsigned(payload, "u64", std::numeric_limits<uint64_t>::max());
    if (!bytes) return tl::unexpected(std::move(bytes).error());
    return StoragePolicy::fixed(*bytes);
  }
  // An unknown name is reported before its payload is looked at. The call can only fail here, as
  // the names it accepts are excluded by the condition.
  if (name != kAutomatic && name != kUnbounded) return read_unit_variant(name);
  if (!payload.is_null()) return invalid_type(payload, "unit variant");
  return read_unit_variant(name);
}

// Reads field `index` of the record from value into settings.
ReadResult read_field(size_t index, const Json& value, std::optional<std::string> duplicate,
                      AppSettings& settings) {
  // Moves a good result into its field; on an error the field keeps the value it had.
  const auto assign = [](auto result, auto& target) -> ReadResult {
    if (!result) return tl::unexpected(std::move(result).error());
    target = std::move(*result);
    return {};
  };
  switch (index) {
    case 0: {
      auto version = read_unsigned(value, "u32", std::numeric_limits<uint32_t>::max());
      if (!version) return tl::unexpected(std::move(version).error());
      // The cast loses nothing, because read_unsigned has already capped the number at the
      // uint32_t maximum.
      settings.schema_version = static_cast<uint32_t>(*version);
      return {};
    }
    case 1:
      return assign(read_bool(value), settings.onboarding_complete);
    case 2:
      return assign(read_paths(value), settings.protected_roots);
    case 3:
      return assign(read_paths(value), settings.exclusions);
    case 4:
      return assign(read_policy(value, std::move(duplicate)), settings.storage_policy);
    case 5:
      return assign(read_bool(value), settings.launch_at_login);
    case 6:
      return assign(read_bool(value), settings.protection_paused);
    default:
      return {};
  }
}

tl::expected<AppSettings, RecordError> read_object_form(const JsonDocument& document) {
  // A repeated field name is refused, since either value could be the intended one. A reported
  // repeat of a name outside the table is let through.
  if (auto duplicate = document.duplicate_at({})) {
    for (const char* name : kFieldNames) {
      if (*duplicate == name) return record_error("duplicate field `" + *duplicate + "`");
    }
  }
  // An optional field that is absent keeps the default it has here.
  AppSettings settings;
  // The loop looks up known names, so other keys in the object are ignored.
  for (size_t i = 0; i < kFieldNames.size(); ++i) {
    const auto found = document.value.find(kFieldNames[i]);
    if (found == document.value.end()) {
      if (i < kRequiredFields) {
        return record_error(std::string("missing field `") + kFieldNames[i] + "`");
      }
      continue;
    }
    // The repeated key inside the field's own value matters to the storage policy alone;
    // read_field ignores it for the others.
    auto read = read_field(i, *found, document.duplicate_at({kFieldNames[i]}), settings);
    if (!read) return tl::unexpected(std::move(read).error());
  }
  return settings;
}

tl::expected<AppSettings, RecordError> read_array_form(const JsonDocument& document) {
  const Json& elements = document.value;
  // Fields go by position, so just the trailing two can be left off: 5, 6 or 7 elements pass, 4 or
  // 8 do not.
  if (elements.size() < kRequiredFields) {
    return record_error("invalid length " + std::to_string(elements.size()) +
                        ", expected struct AppSettings with 7 elements");
  }
  if (elements.size() > kFieldNames.size()) {
    return record_error("invalid length " + std::to_string(elements.size()) +
                        ", expected fewer elements in array");
  }
  AppSettings settings;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Here the path to a field's value is its index as text, "4" for the storage policy.
    auto read = read_field(i, elements[i], document.duplicate_at({std::to_string(i)}), settings);
    if (!read) return tl::unexpected(std::move(read).error());
  }
  return settings;
}

}  // namespace

tl::expected<AppSettings, RecordError> settings_from_json(const JsonDocument& document) {
  if (document.value.is_object()) return read_object_form(document);
  if (document.value.is_array()) return read_array_form(document);
  return invalid_type(document.value, "struct AppSettings");
}

Result<std::string> settings_to_json_text(const AppSettings& settings) {
  const auto path_list = [](const std::vector<fs::path>& paths) -> Result<Json> {
    Json list = Json::array();
    for (const fs::path& path : paths) {
      const std::string bytes = path_bytes(path);
      // Refused rather than repaired: with a byte replaced, the saved text would name a different
      // path.
      if (!is_valid_utf8(bytes)) {
        return fail_message("path contains invalid UTF-8 characters");
      }
      list.push_back(bytes);
    }
    return list;
  };
  // The ordered JSON type keeps insertion order, so the order of these assignments is the order of
  // fields in the text.
  Json record = Json::object();
  record["schema_version"] = settings.schema_version;
  record["onboarding_complete"] = settings.onboarding_complete;
  TW_ASSIGN_OR_RETURN(record["protected_roots"], path_list(settings.protected_roots));
  TW_ASSIGN_OR_RETURN(record["exclusions"], path_list(settings.exclusions));
  switch (settings.storage_policy.kind) {
    case StoragePolicy::Kind::kAutomatic:
      record["storage_policy"] = kAutomatic;
      break;
    case StoragePolicy::Kind::kFixedBytes:
      // A one-entry object, the form read_policy takes back.
      record["storage_policy"] = Json{{kFixedBytes, settings.storage_policy.fixed_bytes}};
      break;
    case StoragePolicy::Kind::kUnboundedWithSafetyReserve:
      record["storage_policy"] = kUnbounded;
      break;
  }
  record["launch_at_login"] = settings.launch_at_login;
  record["protection_paused"] = settings.protection_paused;
  // Every string was checked above; replace rather than throw all the same.
  return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tidewell::service
