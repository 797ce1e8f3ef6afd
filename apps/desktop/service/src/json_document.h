// Reading JSON text sent to the service or kept in its files: a non-throwing
// parse that also reports keys given twice in one object, which the JSON
// value itself cannot show (its object keeps one of them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewell::service {

// One key that occurred more than once in an object.
struct DuplicateKey {
  // Where the object sits: the keys and array positions from the top-level
  // value down to it, empty for the top-level object itself.
  std::vector<std::string> location;
  std::string key;

  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};

struct JsonDocument {
  nlohmann::ordered_json value;
  // In the order the second occurrences appear in the text; each key once.
  std::vector<DuplicateKey> duplicates;

  // The first duplicate of an object at this location, if any.
  std::optional<std::string> duplicate_at(const std::vector<std::string>& location) const;
};

struct JsonSyntaxError {
  std::string message;  // the JSON reader's own text (line and column included)
};

// Parses one JSON value covering the whole text (whitespace around allowed).
std::variant<JsonDocument, JsonSyntaxError> parse_json_document(std::string_view text);

// The compact text of a record sent to the page. Never throws: a string that
// is not valid UTF-8 has each bad sequence replaced by U+FFFD.
std::string json_text(const nlohmann::ordered_json& value);

// The JSON reader's description of a value's type, as in "invalid type: {},
// expected ...": "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence" or "map".
std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace tidewell::service
