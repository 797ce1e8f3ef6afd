/*
 * Lowers text in three steps: ill-formed bytes are replaced, the result is decoded to code points,
 * and each is mapped and appended as UTF-8. Working on code points lets the sigma rule look at
 * neighbours on both sides. The mappings and character classes come from the included tables,
 * which are searched by bisection and so must stay sorted by code.
 */
#include "lower_case_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "tidewell/common/utf8.h"

namespace tidewell::engine {

namespace {

struct SingleLower {
  char32_t code;
  char32_t lower;
};
struct MultipleLower {
  char32_t code;
  uint8_t length;
  char32_t lower[3];
};
// Both ends are inclusive.
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "lower_case_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t code) {
  // Finds the first range starting beyond code, so only the one before it can hold code. With
  // ranges 65-90 and 97-122, code 95 lands on the second, and the first ends at 90: false.
  const auto* after = std::upper_bound(std::begin(ranges), std::end(ranges), code,
                                       [](char32_t c, const CodeRange& r) { return c < r.first; });
  return after != std::begin(ranges) && code <= std::prev(after)->last;
}

bool is_cased(char32_t code) { return in_ranges(kCased, code); }
bool is_case_ignorable(char32_t code) { return in_ranges(kCaseIgnorable, code); }

// The well-formed text as code points.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> codes;
  codes.reserve(text.size());
  while (!text.empty()) {
    const size_t length = utf8_sequence_length(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    // Strips the length bits from the lead byte; each further byte then adds six bits. For C3 89,
    // 3 shifted by six is 192, plus 9 gives 201, which is É.
    char32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    for (size_t i = 1; i < length; ++i) {
      code = code << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    codes.push_back(code);
    text.remove_prefix(length);
  }
  return codes;
}

// Unicode's Final_Sigma condition for the sigma at index at.
bool ends_a_word(const std::vector<char32_t>& codes, size_t at) {
  size_t before = at;
  while (before > 0 && is_case_ignorable(codes[before - 1])) --before;
  // A sigma with no cased letter before it, such as one standing alone, takes the ordinary small
  // form.
  if (before == 0 || !is_cased(codes[before - 1])) return false;
  size_t after = at + 1;
  while (after < codes.size() && is_case_ignorable(codes[after])) ++after;
  return after == codes.size() || !is_cased(codes[after]);
}

}  // namespace

std::string lower_case_by_table(std::string_view text) {
  const std::vector<char32_t> codes = decode(utf8_lossy(text));
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    const char32_t code = codes[i];
    // Handled ahead of the tables because its result depends on its neighbours, which are read
    // from the original codes, not the lowered output.
    if (code == kCapitalSigma) {
      append_utf8(ends_a_word(codes, i) ? kFinalSigma : kSmallSigma, out);
      continue;
    }
    const auto* multiple =
        std::lower_bound(std::begin(kMultipleLower), std::end(kMultipleLower), code,
                         [](const MultipleLower& m, char32_t c) { return m.code < c; });
    // A mapping to several characters takes precedence over a single one.
    if (multiple != std::end(kMultipleLower) && multiple->code == code) {
      for (uint8_t k = 0; k < multiple->length; ++k) append_utf8(multiple->lower[k], out);
      continue;
    }
    const auto* single =
        std::lower_bound(std::begin(kSingleLower), std::end(kSingleLower), code,
                         [](const SingleLower& s, char32_t c) { return s.code < c; });
    // A code found in neither table is its own lower case and is copied unchanged.
    append_utf8(single != std::end(kSingleLower) && single->code == code ? single->lower : code,
                out);
  }
  return out;
}

}  // namespace tidewell::engine
