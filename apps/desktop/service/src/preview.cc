#include "tidewell/service/preview.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "file_name_parts.h"
#include "tidewell/storage/file_lists.h"
#include "tidewell/storage/restore.h"
#include "version_id.h"

namespace tidewell::service {

namespace {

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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The numbers are part of the texts the user reads, not derived from the limits.
std::string limit_text(int megabytes) { return std::to_string(megabytes) + " MB"; }

struct JsonOf {
  nlohmann::ordered_json operator()(const TextPreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "text";
    json["text"] = p.text;
    json["truncated"] = p.truncated;
    return json;
  }
  nlohmann::ordered_json operator()(const ImagePreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "image";
    json["mime"] = p.mime;
    json["data_base64"] = p.data_base64;
    return json;
  }
  nlohmann::ordered_json operator()(const PdfPreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "pdf";
    json["data_base64"] = p.data_base64;
    return json;
  }
  nlohmann::ordered_json operator()(const UnsupportedPreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "unsupported";
    json["extension"] = p.extension;
    json["size"] = p.size;
    return json;
  }
  nlohmann::ordered_json operator()(const UnavailablePreview& p) const {
    nlohmann::ordered_json json;
    json["kind"] = "unavailable";
    json["extension"] = p.extension;
    json["size"] = p.size;
    json["reason"] = p.reason;
    return json;
  }
};

}  // namespace

nlohmann::ordered_json preview_payload_json(const PreviewPayload& payload) {
  return std::visit(JsonOf{}, payload);
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t n = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string decode_utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  size_t i = 0;
  auto continuation = [&](size_t j, uint8_t lo, uint8_t hi) {
    return j < n && bytes[j] >= lo && bytes[j] <= hi;
  };
  while (i < n) {
    const uint8_t b0 = bytes[i];
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // Each ill-formed sequence is replaced by one U+FFFD covering its longest
    // prefix that could have begun a valid sequence (the maximal subpart).
    size_t need;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool valid = continuation(j, lo, hi);
    if (valid) {
      ++j;
      for (size_t k = 1; k < need; ++k, ++j) {
        if (!continuation(j, 0x80, 0xBF)) {
          valid = false;
          break;
        }
      }
    }
    if (!valid) {
      out += kReplacement;
      i = j;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
    i = j;
  }
  return out;
}

std::string preview_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  FileNameParts parts = split_file_name(name);
  if (!parts.extension) return {};
  std::string extension = std::move(*parts.extension);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The page receives text: bytes that are not UTF-8 are shown replaced.
  return decode_utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(extension.data()),
                                     extension.size()));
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
                      storage::read_version_summary(state.data_root, id));
  std::string extension = preview_extension(version.path);
  const uint64_t size = version.file_size;
  if (version.is_deleted) {
    return UnavailablePreview{std::move(extension), size,
                              "Deletion markers do not contain a preview payload."};
  }
  if (is_text_extension(extension)) {
    if (size > kTextPreviewLimit) {
      return UnavailablePreview{std::move(extension), size,
                                "Text preview is limited to " + limit_text(2) +
                                    " to keep the desktop UI responsive."};
    }
    TW_ASSIGN_OR_RETURN(const std::vector<uint8_t> bytes,
                        storage::preview_version_bytes(*state.store, id));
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
  return UnsupportedPreview{std::move(extension), size};
}

}  // namespace tidewell::service
