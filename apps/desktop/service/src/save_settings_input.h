// Reading the save_settings command's argument from its JSON value.
#pragma once

#include <nlohmann/json.hpp>

#include "tidewell/common/result.h"
#include "tidewell/service/save_settings.h"

namespace tidewell::service {

// The save_settings argument: an object of the optional fields (unknown keys
// ignored, null as absent) or an array of exactly six values in field order.
// Fails with what is wrong, naming the field ("`input.exclusions` must be ...").
Result<SaveSettingsInput> read_save_settings_input(const nlohmann::ordered_json& value);

}  // namespace tidewell::service
