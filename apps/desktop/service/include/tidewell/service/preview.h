// What the page shows of one stored version: decoded text, an image or PDF in
// Base64, or why nothing is shown. The kind follows the extension of the path
// the version was captured under; size limits are checked on the stored size
// before any content is read. The row lookup uses a short-lived connection;
// the content is rebuilt, verified, through the store's shared connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tidewell/common/result.h"
#include "tidewell/service/app_state.h"

namespace tidewell::service {

struct TextPreview {
  std::string text;
  bool truncated = false;  // always false: a text over the limit is unavailable instead
  friend bool operator==(const TextPreview&, const TextPreview&) = default;
};
struct ImagePreview {
  std::string mime;
  std::string data_base64;
  friend bool operator==(const ImagePreview&, const ImagePreview&) = default;
};
struct PdfPreview {
  std::string data_base64;
  friend bool operator==(const PdfPreview&, const PdfPreview&) = default;
};
struct UnsupportedPreview {
  std::string extension;
  uint64_t size = 0;
  friend bool operator==(const UnsupportedPreview&, const UnsupportedPreview&) = default;
};
struct UnavailablePreview {
  std::string extension;
  uint64_t size = 0;
  std::string reason;
  friend bool operator==(const UnavailablePreview&, const UnavailablePreview&) = default;
};

using PreviewPayload =
    std::variant<TextPreview, ImagePreview, PdfPreview, UnsupportedPreview, UnavailablePreview>;

inline constexpr uint64_t kTextPreviewLimit = 2'097'152;
inline constexpr uint64_t kImagePreviewLimit = 25'165'824;
inline constexpr uint64_t kPdfPreviewLimit = 25'165'824;

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const uint8_t> bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (a
// byte-order mark stays a character).
std::string decode_utf8_lossy(std::span<const uint8_t> bytes);

// The lower-cased (ASCII letters only) extension of a path's last component;
// empty when it has none.
std::string preview_extension(const std::filesystem::path& path);

// The media type of an image extension, if it is one.
std::optional<std::string_view> image_mime(std::string_view extension);
bool is_text_extension(std::string_view extension);

// The command: version_id in any standard textual UUID form.
Result<PreviewPayload> preview_version(AppState& state, std::string_view version_id);

}  // namespace tidewell::service
