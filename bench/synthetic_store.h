// A large store built quickly for benchmarks: rows inserted straight through the
// store's connection in one transaction, with real (small) chunk objects written
// without the per-object flush that capture pays for durability.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/store.h"

namespace tidewell::bench {

struct SyntheticShape {
  uint64_t files = 10'000;
  uint64_t versions_per_file = 10;
  uint64_t unique_chunk_bytes = 256;   // per payload version, incompressible
  uint64_t shared_chunk_bytes = 4096;  // one per file, referenced by all its payloads
  uint32_t marker_percent = 5;         // of the versions that are not a file's first
  int64_t max_age_seconds = 400 * 86'400;
  uint64_t seed = 1;
  // Whether chunk objects are written as files. Without them the rows are the
  // same, for measurements that never read content.
  bool write_objects = true;
};

struct SyntheticCounts {
  uint64_t versions = 0;
  uint64_t markers = 0;
  uint64_t chunks = 0;
};

// Fills an empty store. Capture times are spread at random over max_age_seconds
// before now, so every retention tier is populated.
Result<SyntheticCounts> build_synthetic_store(storage::Store& store, const SyntheticShape& shape,
                                              UtcTime now);

// A decimal count that fills the whole text.
bool parse_count(std::string_view text, uint64_t& out);

enum class StoreOption { kRead, kOther, kBad };

// Reads the option at args[i] if it is one that every synthetic-store benchmark
// takes (--data-root DIR, --files N, --versions-per-file N), moving i onto its
// value. kOther leaves everything as it was.
StoreOption read_store_option(const std::vector<std::string_view>& args, size_t& i,
                              std::filesystem::path& data_root, SyntheticShape& shape);

}  // namespace tidewell::bench
