// Lower-case hexadecimal text of byte strings (hash digests).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tidewell {

std::string to_hex(std::span<const uint8_t> bytes);
// Writes 2 * bytes.size() characters to out (no terminator).
void to_hex(std::span<const uint8_t> bytes, char* out);

}  // namespace tidewell
