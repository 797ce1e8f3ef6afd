// Path text and letter case for comparisons: the text form of a path and the full
// Unicode lower-case mapping (ICU's root locale; where there is no ICU, tables
// made from the same Unicode data). Pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tidewell/common/utf8.h"

namespace tidewell::engine {

// True when the bytes are well-formed UTF-8: the one check common/ defines.
using ::tidewell::is_valid_utf8;

// The path's native bytes as text, each byte that is not part of valid UTF-8
// shown as U+FFFD: the same text the version store shows for a path, so that a
// path reads alike in the engine's messages and in the store's.
std::string path_text(const std::filesystem::path& path);

// Full Unicode lower-case mapping of the whole text, independent of the user's
// locale: one character may become several, and a capital sigma that ends a
// word becomes the final sigma. Ill-formed input bytes become U+FFFD.
std::string lower_case_text(std::string_view text);

}  // namespace tidewell::engine
