// Random (version 4) UUIDs, written and parsed as 36-character hyphenated text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"

namespace tidewell {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A new random version 4 UUID from the kernel's random source.
  static Uuid random_v4();
  // Accepts hyphenated text in either letter case; anything else is an error.
  static Result<Uuid> parse(std::string_view text);

  // Lower-case hyphenated text, 36 characters.
  std::string to_string() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace tidewell
