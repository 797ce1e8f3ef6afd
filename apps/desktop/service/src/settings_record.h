// The settings record in its JSON form, both directions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "json_document.h"
#include "tidewell/service/settings.h"

namespace tidewell::service {

// The reader's message when the record cannot be read from the value.
struct RecordError {
  std::string message;
};

// Reads the record by the file's reading rules (object or array form).
tl::expected<AppSettings, RecordError> settings_from_json(const JsonDocument& document);

}  // namespace tidewell::service
