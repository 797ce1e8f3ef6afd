// The text under which the store keeps a path (logical_files.current_path,
// versions.path). Linux names are bytes, the database keeps UTF-8 text: each
// byte that is not part of a well-formed UTF-8 sequence is kept as one
// character of the private-use block U+EF80..U+EFFF (byte 0xNN as U+EFNN), and
// a name that already holds one of those characters has that character's own
// three bytes kept the same way, so every path has exactly one text and the
// text gives back exactly its bytes. Well-formed names without those
// characters are their own text, as they always were.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::storage {

// Never fails: every byte sequence has a text.
std::string path_to_store_text(const std::filesystem::path& path);
// The same for a path's bytes held as text (a walk's entries): no path object
// is built.
std::string path_bytes_to_store_text(std::string_view bytes);

// The inverse of path_to_store_text: the path's original bytes.
std::filesystem::path path_from_store_text(std::string_view text);

}  // namespace tidewell::storage
