// The page files carried inside the executable, Brotli-compressed at build time
// by tidewell-embed-page, and the one way they are served: by exact path, with
// the content security policy. Nothing is read from disk at run time. Tables
// are immutable; an AssetTable may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tidewell::shell {

// One row of a generated table.
struct EmbeddedFile {
  std::string_view path;          // "/index.html", "/assets/index-1a2b3c4d.js"
  std::string_view content_type;  // the full Content-Type header value
  std::span<const uint8_t> compressed;
  size_t size;  // decompressed bytes
};

// The page built from the UI (generated at build time).
std::span<const EmbeddedFile> embedded_page_files();

struct HttpHeader {
  std::string name;
  std::string value;
};

// What a server of the page answers for one request.
struct ServedFile {
  int status = 404;
  std::string reason;
  std::vector<HttpHeader> headers;  // Content-Type among them
  std::string body;

  const std::string* header(std::string_view name) const;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files);

  // The file stored under exactly this path, or nullptr.
  const EmbeddedFile* find(std::string_view path) const;

  // 200 with the decompressed file, or 404 for a path that is not stored, that
  // holds a ".." segment or a percent escape (stored paths never do), or whose
  // bytes fail to decompress. Every answer carries the policy header.
  ServedFile serve(std::string_view path) const;

 private:
  std::unordered_map<std::string_view, const EmbeddedFile*> by_path_;
};

// The table of the page the program ships.
const AssetTable& page_assets();

}  // namespace tidewell::shell
