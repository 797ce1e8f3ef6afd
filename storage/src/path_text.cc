#include "tidewell/storage/path_text.h"

#include <cstdint>

#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"

namespace tidewell::storage {

namespace {

// U+EF80..U+EFFF, one character for each byte 0x80..0xFF. The block is private
// use, so no letter-case mapping or normalisation ever touches it.
constexpr char32_t kByteBlock = 0xEF00;
constexpr char32_t kFirstByteCharacter = kByteBlock + 0x80;
constexpr char32_t kLastByteCharacter = kByteBlock + 0xFF;

void append_byte_character(std::string& out, uint8_t byte) {
  const char32_t c = kByteBlock + byte;
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// The byte a three-byte sequence at the start of text stands for, when it is a
// character of the block.
bool byte_character_at(std::string_view text, uint8_t& byte) {
  if (text.size() < 3) return false;
  const auto b0 = static_cast<uint8_t>(text[0]);
  const auto b1 = static_cast<uint8_t>(text[1]);
  const auto b2 = static_cast<uint8_t>(text[2]);
  if (b0 != 0xEE || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
  const char32_t c = 0xE000 | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
  if (c < kFirstByteCharacter || c > kLastByteCharacter) return false;
  byte = static_cast<uint8_t>(c - kByteBlock);
  return true;
}

}  // namespace

std::string path_to_store_text(const std::filesystem::path& path) {
  return path_bytes_to_store_text(path_bytes(path));
}

std::string path_bytes_to_store_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = utf8_sequence_length(bytes.substr(i));
    uint8_t unused = 0;
    if (length != 0 && !byte_character_at(bytes.substr(i, length), unused)) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    // An ill-formed byte goes alone: the byte after it may begin a sequence
    // of its own. A character of the block goes byte by byte, so that the text
    // of a name holding it differs from that of a name holding the raw byte.
    const size_t escaped = length == 0 ? 1 : length;
    for (size_t k = 0; k < escaped; ++k) {
      append_byte_character(out, static_cast<uint8_t>(bytes[i + k]));
    }
    i += escaped;
  }
  return out;
}

std::filesystem::path path_from_store_text(std::string_view text) {
  // Every character of the byte block begins with EE: a text without it is
  // its own bytes.
  if (text.find('\xEE') == std::string_view::npos) return path_from_bytes(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint8_t byte = 0;
    if (byte_character_at(text.substr(i), byte)) {
      bytes += static_cast<char>(byte);
      i += 3;
    } else {
      bytes += text[i];
      ++i;
    }
  }
  return path_from_bytes(bytes);
}

}  // namespace tidewell::storage
