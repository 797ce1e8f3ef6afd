// Lower-case hexadecimal text of byte strings (hash digests).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

std::string to_hex(std::span<const uint8_t> bytes);
// Writes 2 * bytes.size() characters to out (no terminator).
void to_hex(std::span<const uint8_t> bytes, char* out);
// The value of one hexadecimal digit (either letter case), or -1.
int hex_digit_value(char c);
// The bytes of hexadecimal text (either letter case); nothing when the text has
// an odd length or a character that is not a hex digit.
std::optional<std::vector<uint8_t>> from_hex(std::string_view text);

}  // namespace tidewell
