// UTF-8 checks for the text the service sends or writes.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::service {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with each ill-formed sequence (its longest valid prefix, or one
// byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tidewell::service
