/*
 * Converts paths to bytes and back, keeping names that are not well-formed Unicode. Where the
 * native path type holds char, the bytes pass through unchanged; otherwise UTF-16 units become
 * UTF-8 in which an unpaired surrogate is encoded like any other code point. A separate check
 * refuses text with an embedded NUL and builds a message that shows where it stands.
 */
#include "tidewell/common/path_bytes.h"

#include <type_traits>

#include "tidewell/common/utf8.h"

namespace tidewell {

namespace {

using NativeChar = std::filesystem::path::value_type;

bool is_high(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool continues(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (is_high(unit) && i + 1 < text.size() && is_low(text[i + 1])) {
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00),
                  out);
      // The low half is used up too, or the next round would encode it again as a lone surrogate.
      ++i;
    } else {
      append_utf8(unit, out);  // an unpaired surrogate keeps its own three bytes
    }
  }
  return out;
}

// Bytes that are not a sequence of the generalised form (which path_bytes never
// makes, but a caller may pass) become U+FFFD, one for each byte.
std::u16string utf16_from_wtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // C0 and C1 could only start overlong forms, and F5 upwards only codes above 10FFFF, so they
    // get 0 like a stray continuation byte.
    size_t length = lead < 0x80                   ? 1
                    : lead >= 0xC2 && lead < 0xE0 ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    // Must come before the reads of bytes[i + k] below, which rely on the whole sequence being
    // present.
    if (length > bytes.size() - i) length = 0;
    for (size_t k = 1; k < length; ++k) {
      if (!continues(static_cast<unsigned char>(bytes[i + k]))) length = 0;
    }
    char32_t code = 0;
    if (length == 1) code = lead;
    if (length == 2) code = (lead & 0x1Fu) << 6 | (bytes[i + 1] & 0x3F);
    if (length == 3) {
      code = (lead & 0x0Fu) << 12 | (bytes[i + 1] & 0x3Fu) << 6 | (bytes[i + 2] & 0x3F);
      // Overlong: E0 80 80 would decode to 0. Surrogate codes pass on purpose, since ED A0 80 has
      // to give back D800.
      if (code < 0x800) length = 0;
    }
    if (length == 4) {
      code = (lead & 0x07u) << 18 | (bytes[i + 1] & 0x3Fu) << 12 | (bytes[i + 2] & 0x3Fu) << 6 |
             (bytes[i + 3] & 0x3F);
      if (code < 0x10000 || code > 0x10FFFF) length = 0;
    }
    if (length == 0) {
      out += u'\uFFFD';
      // Skips one byte only, so the next byte is tried as a lead of its own.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // 0x1F600 - 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten, 0x200, give
      // DE00.
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

// Templates, so that only the branch of the system's own character type is
// ever compiled.
template <class Native>
std::string bytes_of(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return native;
  } else {
    return wtf8_from_utf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
  }
}

template <class Char>
std::filesystem::path path_of(std::string_view bytes) {
  if constexpr (std::is_same_v<Char, char>) {
    return std::filesystem::path(std::string(bytes));
  } else {
    const std::u16string units = utf16_from_wtf8(bytes);
    return std::filesystem::path(
        std::basic_string<Char>(reinterpret_cast<const Char*>(units.data()), units.size()));
  }
}

std::string path_bytes(const std::filesystem::path& path) { return bytes_of(path.native()); }

std::filesystem::path path_from_bytes(std::string_view bytes) { return path_of<NativeChar>(bytes); }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string shown_with_nul(std::string_view text) {
  // Replacing ill-formed bytes first leaves NUL characters in place, so the loop below still finds
  // them.
  const std::string lossy = utf8_lossy(text);
  std::string shown;
  shown.reserve(lossy.size());
  for (const char c : lossy) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Empty text passes. On refusal, what opens the message as the name of the checked value.
Status require_path_text(std::string_view text, std::string_view what) {
  if (!holds_nul(text)) return {};
  return fail_condition(Condition::kInputRefused,
                        std::string(what) + " contains a NUL character: " + shown_with_nul(text));
}

}  // namespace tidewell
