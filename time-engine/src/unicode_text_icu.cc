#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "tidewell/engine/unicode_text.h"

namespace tidewell::engine {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Every conversion here is preflighted and then run into a buffer of the
// preflighted size; a failure (only possible for inputs beyond int32_t) falls
// back to the empty text rather than to undecoded bytes.
std::u16string to_utf16_lossy(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return {};
  const auto length = static_cast<int32_t>(bytes.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8WithSub(nullptr, 0, &needed, bytes.data(), length, kReplacement, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string out(static_cast<size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), needed, &needed, bytes.data(), length, kReplacement, nullptr,
                       &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(needed));
  return out;
}

std::string to_utf8(const std::u16string& text) {
  if (text.empty()) return {};
  const auto length = static_cast<int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, text.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), needed, &needed, text.data(), length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(needed));
  return out;
}

}  // namespace

std::string lower_case_text(std::string_view text) {
  // Most names are ASCII, whose full lower-case mapping is A to Z alone; the
  // lists judge 100,000 of them at a time.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lowered(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  const std::u16string source = to_utf16_lossy(text);
  if (source.empty()) return {};
  const auto length = static_cast<int32_t>(source.size());
  // The empty locale id is ICU's root locale: the language-neutral mapping,
  // the same on every machine whatever the user's locale.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed = u_strToLower(nullptr, 0, source.data(), length, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return to_utf8(source);
  std::u16string lowered(static_cast<size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  const int32_t written = u_strToLower(lowered.data(), needed, source.data(), length, "", &status);
  if (U_FAILURE(status)) return to_utf8(source);
  lowered.resize(static_cast<size_t>(written));
  return to_utf8(lowered);
}

}  // namespace tidewell::engine
