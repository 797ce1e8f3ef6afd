/*
 * Turns the command's JSON argument into a SaveSettingsInput in two stages. The entry point maps
 * either accepted shape, object or array, onto one array of six value pointers in kFields order,
 * and read_fields then passes each slot to the reader for its type. A reader answers an empty
 * optional for null and an error for a wrong type, and the first failing field ends the read. The
 * pointers refer into the caller's JSON value, so nothing may keep them past the call.
 */
#include "save_settings_input.h"

#include <array>
#include <string>
#include <utility>

#include "json_document.h"

namespace tidewell::service {

namespace {

using Json = nlohmann::ordered_json;

tl::unexpected<Error> wrong_type(std::string_view field, std::string_view expected,
                                 const Json& value) {
  return fail_message("`input." + std::string(field) + "` must be " + std::string(expected) +
                      ", got " + describe_json_value(value));
}

Result<std::optional<bool>> read_bool(std::string_view field, const Json& value) {
  if (value.is_null()) return std::optional<bool>();
  if (!value.is_boolean()) return wrong_type(field, "a boolean", value);
  return std::optional<bool>(value.get<bool>());
}

Result<std::optional<std::string>> read_text(std::string_view field, const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return wrong_type(field, "a string", value);
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<std::vector<std::string>>> read_texts(std::string_view field,
                                                           const Json& value) {
  using Texts = std::vector<std::string>;
  if (value.is_null()) return std::optional<Texts>();
  if (!value.is_array()) return wrong_type(field, "a list of strings", value);
  Texts texts;
  for (const Json& item : value) {
    // One bad item rejects the whole field, and the message describes that item, not the list. A
    // null item is an error too, although a null list counts as absent.
    if (!item.is_string()) return wrong_type(field, "a list of strings", item);
    texts.push_back(item.get<std::string>());
  }
  // An empty array gives an engaged, empty list, which stays distinct from an absent field.
  return std::optional<Texts>(std::move(texts));
}

Result<std::optional<uint64_t>> read_bytes(std::string_view field, const Json& value) {
  if (value.is_null()) return std::optional<uint64_t>();
  // The library keeps signed and unsigned integers apart, so a non-negative value may arrive as
  // either. A signed 5 passes, while -1 and the floating-point 5.0 are refused.
  const bool whole =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
  if (!whole) return wrong_type(field, "an unsigned 64-bit integer", value);
  return std::optional<uint64_t>(value.get<uint64_t>());
}

// The order is the positional contract of the array form, and read_fields uses the same indexes,
// so both must change together.
constexpr const char* kFields[] = {"onboarding_complete", "protected_roots",    "exclusions",
                                   "storage_mode",        "custom_quota_bytes", "launch_at_login"};

Result<SaveSettingsInput> read_fields(const std::array<const Json*, 6>& values) {
  // A default-constructed Json is null, so a missing key takes the same path through the readers
  // as an explicit null. It is static because the lambda returns a reference to it.
  static const Json kNull;
  auto at = [&](size_t i) -> const Json& { return values[i] ? *values[i] : kNull; };
  SaveSettingsInput input;
  TW_ASSIGN_OR_RETURN(input.onboarding_complete, read_bool(kFields[0], at(0)));
  TW_ASSIGN_OR_RETURN(input.protected_roots, read_texts(kFields[1], at(1)));
  TW_ASSIGN_OR_RETURN(input.exclusions, read_texts(kFields[2], at(2)));
  TW_ASSIGN_OR_RETURN(input.storage_mode, read_text(kFields[3], at(3)));
  TW_ASSIGN_OR_RETURN(input.custom_quota_bytes, read_bytes(kFields[4], at(4)));
  TW_ASSIGN_OR_RETURN(input.launch_at_login, read_bool(kFields[5], at(5)));
  return input;
}

}  // namespace

Result<SaveSettingsInput> read_save_settings_input(const Json& value) {
  std::array<const Json*, 6> values{};
  if (value.is_object()) {
    for (size_t i = 0; i < values.size(); ++i) {
      auto found = value.find(kFields[i]);
      if (found != value.end()) values[i] = &*found;
    }
  } else if (value.is_array()) {
    // Position alone tells the fields apart here, so a short array is refused and an omitted field
    // must be written as null.
    if (value.size() != values.size()) {
      return fail_message("`input` must have exactly 6 elements, got " +
                          std::to_string(value.size()));
    }
    for (size_t i = 0; i < values.size(); ++i) values[i] = &value[i];
  } else {
    return fail_message("`input` must be an object or a list of 6 values, got " +
                        describe_json_value(value));
  }
  return read_fields(values);
}

}  // namespace tidewell::service
