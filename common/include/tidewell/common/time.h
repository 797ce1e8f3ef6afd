// UTC instants and the store's one text form of them. Every time the store writes
// goes through format_rfc3339, so ordering the stored text orders the instants.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"

namespace tidewell {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The current UTC time at the clock's full precision.
UtcTime utc_now();

// "YYYY-MM-DDTHH:MM:SS" then ".mmm", ".uuuuuu" or ".nnnnnnnnn" only when the
// sub-second part is not zero (the shortest of the three that is exact), then
// "+00:00". Years outside 0..9999 get a sign and at least four digits.
std::string format_rfc3339(UtcTime time);

// Parses RFC 3339 date-time text with any offset ("Z", "+hh:mm", "-hh:mm") and a
// fraction of 1 to 9 digits, and converts it to UTC.
Result<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace tidewell
