// Parsing a version id sent by the page, in any standard textual UUID form.
#pragma once

#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/common/uuid.h"

namespace tidewell::service {

// Hyphenated (either letter case), 32 hex digits, braced or "urn:uuid:"
// forms. Anything else fails with the UUID parser's message for the text.
Result<Uuid> parse_version_id(std::string_view text);

}  // namespace tidewell::service
