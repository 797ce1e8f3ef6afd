// UTF-8 checks shared by the store (path text), the engine (names it matches)
// and the service (text it sends or writes): one definition of well-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell {

// The length of the well-formed sequence at the start of the (non-empty) text,
// or 0 when it is ill-formed; then *ill_formed, if given, is set to the length
// of the ill-formed prefix to replace (its longest valid prefix, at least 1).
size_t utf8_sequence_length(std::string_view text, size_t* ill_formed = nullptr);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the character's UTF-8 form (a surrogate too gets its own three
// bytes, which no well-formed text holds).
void append_utf8(char32_t code, std::string& out);

// The bytes with each ill-formed sequence (its longest valid prefix, or one
// byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tidewell
