/*
 * Turns a stored version into something the page can show. The version's record is read first, and
 * its path's extension picks the kind of preview: text is decoded, images and PDFs are encoded as
 * base64. The deletion mark and the size are checked against that record before any content is
 * loaded, so a refused preview costs no reconstruction. Refusals are ordinary results with a
 * reason; only a bad id or a failed storage read comes back as an error.
 */
#include "tidewell/service/preview.h"

#include <array>
#include <utility>

#include "file_name_parts.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"
#include "tidewell/storage/file_lists.h"
#include "tidewell/storage/restore.h"
#include "version_id.h"

namespace tidewell::service {

namespace {

// Entries must be lower case and without the dot, as preview_extension() gives them. The array
// size must equal the number of entries: spare places would be empty strings and match a name that
// has no extension.
constexpr std::array<std::string_view, 38> kTextExtensions = {
    "txt", "md",  "markdown", "csv", "json", "toml", "yaml", "yml", "xml", "html",
    "htm", "css", "scss",     "js",  "mjs",  "cjs",  "ts",   "tsx", "jsx", "rs",
    "py",  "go",  "java",     "kt",  "kts",  "c",    "h",    "cpp", "hpp", "cs",
    "php", "rb",  "sh",       "ps1", "sql",  "ini",  "env",  "log"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kImageTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
}};

// The numbers are part of the texts the user reads, not derived from the limits.
std::string limit_text(int megabytes) { return std::to_string(megabytes) + " MB"; }

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, read back as four 6-bit indexes from the top. "Man" is
    // 0x4D616E, giving 19, 22, 5 and 46, so "TWFu".
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  // Eight bits need two characters, the second filled up with zero bits: "M" becomes "TQ==".
  if (rest == 1) {
    const uint32_t n = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // Sixteen bits need three characters and one pad: "Ma" becomes "TWE=".
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string decode_utf8_lossy(std::span<const uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// "Photo.JPG" gives "jpg". Only ASCII letters are lowered, whatever the locale. No extension
// (".env") and an empty one ("name.") both come out as empty text, which no table entry matches.
std::string preview_extension(const std::filesystem::path& path) {
  const std::string name = path_bytes(path.filename());
  FileNameParts parts = split_file_name(name);
  if (!parts.extension) return {};
  std::string extension = std::move(*parts.extension);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The page receives text: bytes that are not UTF-8 are shown replaced.
  return decode_utf8_lossy(
      std::span(reinterpret_cast<const uint8_t*>(extension.data()), extension.size()));
}

std::optional<std::string_view> image_mime(std::string_view extension) {
  for (const auto& [name, mime] : kImageTypes) {
    if (name == extension) return mime;
  }
  return std::nullopt;
}

bool is_text_extension(std::string_view extension) {
  for (std::string_view name : kTextExtensions) {
    if (name == extension) return true;
  }
  return false;
}

Result<PreviewPayload> preview_version(AppState& state, std::string_view version_id) {
  TW_ASSIGN_OR_RETURN(const Uuid id, parse_version_id(version_id));
  TW_ASSIGN_OR_RETURN(const storage::VersionSummary version,
                      storage::read_version_summary(*state.store, id));
  // Moved from only in branches that return, because the later type tests still read it.
  std::string extension = preview_extension(version.path);
  const uint64_t size = version.file_size;
  if (version.is_deleted) {
    return UnavailablePreview{std::move(extension), size,
                              "Deletion markers do not contain a preview payload."};
  }
  if (is_text_extension(extension)) {
    // A file of exactly the limit is still shown. The stored size decides, so the content need not
    // be read to refuse it.
    if (size > kTextPreviewLimit) {
      return UnavailablePreview{
          std::move(extension), size,
          "Text preview is limited to " + limit_text(2) + " to keep the desktop UI responsive."};
    }
    TW_ASSIGN_OR_RETURN(const std::vector<uint8_t> bytes,
                        storage::preview_version_bytes(*state.store, id));
    // Bytes that are not UTF-8 are replaced rather than refused, so a text file in another
    // encoding still gets a preview.
    return TextPreview{decode_utf8_lossy(bytes), false};
  }
  if (const auto mime = image_mime(extension)) {
    if (size > kImagePreviewLimit) {
      return UnavailablePreview{std::move(extension), size,
                                "Image preview is limited to " + limit_text(24) +
                                    " to avoid reconstructing a very large payload in memory."};
    }
    TW_ASSIGN_OR_RETURN(const std::vector<uint8_t> bytes,
                        storage::preview_version_bytes(*state.store, id));
    // Base64 makes the payload a third larger: 24 MB of image becomes 32 MB of text.
    return ImagePreview{std::string(*mime), base64_encode(bytes)};
  }
  if (extension == "pdf") {
    if (size > kPdfPreviewLimit) {
      return UnavailablePreview{std::move(extension), size,
                                "PDF preview is limited to " + limit_text(24) +
                                    " to avoid reconstructing a very large payload in memory."};
    }
    TW_ASSIGN_OR_RETURN(const std::vector<uint8_t> bytes,
                        storage::preview_version_bytes(*state.store, id));
    return PdfPreview{base64_encode(bytes)};
  }
  // Reached by any other extension, and by names without one, whatever the size.
  return UnsupportedPreview{std::move(extension), size};
}

}  // namespace tidewell::service
