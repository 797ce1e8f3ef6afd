// The dispatcher over arguments already read as a JSON value: what
// invoke_dispatcher_text runs once the text is read, and what the service's
// tests call with values they build.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "tidewell/service/app_state.h"
#include "tidewell/service/dispatch.h"

namespace tidewell::service {

// state may be null only for "choose_folder" and "suggested_roots"; the other
// commands then fail with "application state is not available".
DispatchOutcome invoke_dispatcher(AppState* state, std::string_view command,
                                  const nlohmann::ordered_json& args, const CommandHooks& hooks);

}  // namespace tidewell::service
