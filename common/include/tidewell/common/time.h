// UTC instants and the store's one text form of them. Every time the store writes
// goes through format_rfc3339, so ordering the stored text orders the instants.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"

namespace tidewell {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The span of instants that format_rfc3339 writes and parse_rfc3339 reads back to
// the same instant. UtcTime's 64-bit nanoseconds hold about 1677-09-21 to
// 2262-04-11; the partial day at the start and the partial second at the end
// are left out, so whole-day and whole-second arithmetic on any instant inside
// stays inside the 64 bits. Times read from outside (file times) are clamped to it.
inline constexpr UtcTime kEarliestUtcTime{std::chrono::ceil<std::chrono::days>(UtcTime::min())};
inline constexpr UtcTime kLatestUtcTime{std::chrono::floor<std::chrono::seconds>(UtcTime::max()) -
                                        std::chrono::nanoseconds(1)};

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
