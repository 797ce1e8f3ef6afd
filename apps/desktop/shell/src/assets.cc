/*
 * Answers page requests from memory: a path is screened, looked up by exact match in a hash map,
 * and its Brotli bytes are decompressed afresh for that answer. A refused path, an unknown one and
 * a failed decompression give the same 404, so the caller can't tell them apart.
 */
#include "tidewell/shell/assets.h"

#include <brotli/decode.h>

#include "tidewell/shell/app_config.h"

namespace tidewell::shell {

namespace {

// The bound is <= so that the empty segment after a trailing slash is visited too. "/a/../b"
// splits into "", "a", ".." and "b" and is caught; "/a..b" is not.
bool has_dot_dot_segment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

ServedFile answer(int status, std::string reason, std::string content_type, std::string body) {
  ServedFile served;
  served.status = status;
  served.reason = std::move(reason);
  served.headers = {
      {"Content-Type", std::move(content_type)},
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
  };
  served.body = std::move(body);
  return served;
}

ServedFile not_found() {
  return answer(404, "Not Found", "text/plain; charset=utf-8", "not found\n");
}

}  // namespace

const std::string* ServedFile::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

// Keys and values point into the caller's rows, which must outlive the table. For a duplicate
// path, emplace keeps the first row.
AssetTable::AssetTable(std::span<const EmbeddedFile> files) {
  by_path_.reserve(files.size());
  for (const auto& file : files) by_path_.emplace(file.path, &file);
}

const EmbeddedFile* AssetTable::find(std::string_view path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : it->second;
}

ServedFile AssetTable::serve(std::string_view path) const {
  if (path.find('%') != std::string_view::npos || has_dot_dot_segment(path)) return not_found();
  const EmbeddedFile* file = find(path);
  if (file == nullptr) return not_found();
  std::string body(file->size, '\0');
  // Goes in as the buffer's capacity and comes out as the bytes written, so a shorter result is
  // caught below.
  size_t decoded = body.size();
  const auto result = BrotliDecoderDecompress(file->compressed.size(), file->compressed.data(),
                                              &decoded, reinterpret_cast<uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size) return not_found();
  return answer(200, "OK", std::string(file->content_type), std::move(body));
}

}  // namespace tidewell::shell
