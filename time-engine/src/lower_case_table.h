// Unicode's full lower-case mapping from tables generated at build time out of
// the Unicode Character Database, for systems without ICU: the same answers as
// ICU's root-locale lowering of the same Unicode version.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::engine {

// Lowers the whole text: each character by its unconditional full mapping (one
// may become several, as İ becomes i and a combining dot), and a capital sigma
// that ends a word (a cased letter before it, none after it, case-ignorable
// characters skipped both ways) becomes the final sigma. Ill-formed bytes
// become U+FFFD first.
std::string lower_case_by_table(std::string_view text);

}  // namespace tidewell::engine
