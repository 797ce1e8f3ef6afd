/*
 * Parses a version id by trying the text as it stands, then with a wrapper removed or hyphens
 * added. The error kept is the one from the first try, so its message is about the text as sent.
 */
#include "version_id.h"

#include <string>

namespace tidewell::service {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 32 hex digits of the simple form, hyphenated.
std::string hyphenate(std::string_view digits) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < digits.size(); ++i) {
    // Hyphens go before digits 8, 12, 16 and 20, giving groups of 8-4-4-4-12 and 36 characters in
    // all.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += digits[i];
  }
  return out;
}

}  // namespace

Result<Uuid> parse_version_id(std::string_view text) {
  auto parsed = Uuid::parse(text);
  if (parsed) return parsed;
  std::string_view inner = text;
  // 38 is 36 plus two braces, and 45 is 36 plus the 9-character prefix.
  if (inner.size() == 38 && inner.front() == '{' && inner.back() == '}') {
    inner = inner.substr(1, 36);
  } else if (inner.size() == 45 && inner.starts_with("urn:uuid:")) {
    inner = inner.substr(9);
  }
  if (inner.size() == 36) {
    if (auto other = Uuid::parse(inner)) return other;
  } else if (inner.size() == 32) {
    bool all_hex = true;
    for (char c : inner) all_hex = all_hex && is_hex(c);
    if (all_hex) {
      if (auto simple = Uuid::parse(hyphenate(inner))) return simple;
    }
  }
  // Something that is no id at all: the request itself is refused.
  return fail_condition(Condition::kInputRefused, parsed.error().outermost());
}

}  // namespace tidewell::service
