// Working buffers of the store's connection, used only under the connection lock.
// Keeping them across captures is what makes a capture of many small files free
// of per-file allocation churn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tidewell/content/chunker.h"
#include "tidewell/content/compression.h"
#include "tidewell/content/content_hash.h"

namespace tidewell::storage {

struct CaptureScratch {
  FileChunker chunker;
  Blake3Hasher file_hasher;
  ZstdCompressor compressor;
  ZstdDecompressor decompressor;
  std::vector<uint8_t> compressed;    // the payload of the chunk being stored
  std::vector<uint8_t> existing;      // an object file read back for checking
  std::vector<uint8_t> decompressed;  // its content
  std::string object_path;            // the path of the chunk being stored
};

}  // namespace tidewell::storage
