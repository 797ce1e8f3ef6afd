/*
 * Checks, repairs and writes UTF-8. One function measures the sequence at the start of a text, and
 * both the validity check and the lossy copy step through their input with it. The encoder stands
 * apart and does not check what it is given.
 */
#include "tidewell/common/utf8.h"

#include <cstdint>

namespace tidewell {

// text must not be empty, as its first byte is read at once. Returns 0 for an ill-formed start and
// then sets ill_formed, which may be null, to the number of bytes to skip: E2 82 at the end of the
// text gives 2, E0 80 gives 1.
size_t utf8_sequence_length(std::string_view text, size_t* ill_formed) {
  size_t unused = 0;
  size_t* bad = ill_formed != nullptr ? ill_formed : &unused;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  *bad = 1;
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Bounds for the second byte only; a narrower range there is enough to rule out overlong forms,
  // surrogates and codes that are too large.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 to E0 9F would encode codes below 0x800, which have shorter forms.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return 0;
    const uint8_t next = byte(i);
    const uint8_t lower = i == 1 ? low : 0x80;
    const uint8_t upper = i == 1 ? high : 0xBF;
    if (next < lower || next > upper) return 0;
    *bad = i + 1;
  }
  return length;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = utf8_sequence_length(bytes.substr(i), &bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = utf8_sequence_length(bytes.substr(i), &bad);
    if (length == 0) {
      // U+FFFD, once for the whole ill-formed prefix rather than once per byte.
      out += "\xEF\xBF\xBD";
      // At least 1, so the loop always moves forward.
      i += bad;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Surrogates are encoded as three bytes, not refused; wtf8_from_utf16 depends on that. U+20AC
// gives E2 82 AC.
void append_utf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace tidewell
