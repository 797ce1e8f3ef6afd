/*
 * Rewrites Windows verbatim paths to their ordinary spelling where one exists and returns other
 * text unchanged.
 */
#include <string>
#include <string_view>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/paths.h"

namespace tidewell::platform {

namespace {

// The prefix must be given in lower case, since only text is folded.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string plain_form_text(std::string_view text) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (starts_with_ignoring_ascii_case(text, "\\\\?\\unc\\")) {
    // Drops the 8 bytes of the prefix: \\?\UNC\server\share becomes \\server\share.
    return "\\\\" + std::string(text.substr(8));
  }
  // Only a drive follows: \\?\GLOBALROOT\... or \\?\Volume{...}\... have no
  // plain form.
  const std::string_view rest = text.substr(text.starts_with(kVerbatim) ? kVerbatim.size() : 0);
  // The size test is true only if the verbatim prefix was cut off, so \\?\C:\dir gives C:\dir.
  if (rest.size() < text.size() && rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
    return std::string(rest);
  }
  return std::string(text);
}

std::filesystem::path plain_form(const std::filesystem::path& path) {
  const std::string bytes = path_bytes(path);
  std::string plain = plain_form_text(bytes);
  // Both rewrites shorten the text, so an equal size means nothing changed.
  if (plain.size() == bytes.size()) return path;
  return path_from_bytes(plain);
}

}  // namespace tidewell::platform
