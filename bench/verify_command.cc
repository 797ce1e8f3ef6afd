// tidewell-bench verify --data-root DIR
//
// Restores every stored version (deletion markers aside) into memory, each
// verified chunk by chunk and whole against the store's own hashes, and
// compares the newest version of each live file with the file on disk when the
// file's size and modification time still match that version. Failures go to
// standard error, one line each: path, version id, message chain.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/logical_files.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/restore.h"
#include "tidewell/storage/store.h"

namespace tidewell::bench {

namespace fs = std::filesystem;

namespace {

struct Verification {
  uint64_t versions = 0;
  uint64_t bytes = 0;
  uint64_t failed = 0;
  std::vector<uint8_t> block;  // for reading files on disk
};

void report_failure(Verification& run, const fs::path& path, const std::string& version_id,
                    const std::string& message) {
  ++run.failed;
  std::fprintf(stderr, "verify %s %s: %s\n", path.c_str(), version_id.c_str(), message.c_str());
}

// Whether the file on disk still is the version: same size and modification
// time as when it was captured.
bool disk_matches_version(const fs::path& path, const storage::VersionRecord& version) {
  if (!version.modified_at) return false;
  auto now = platform::stat_path(path);
  if (!now || now->type != platform::FileType::kRegular) return false;
  platform::FileMetadata captured;
  captured.size = version.file_size;
  captured.modified = *version.modified_at;
  return storage::file_state_unchanged(captured, *now);
}

// Compares the file on disk with the restored bytes, a block at a time; block
// is the caller's, reused from file to file.
Result<bool> same_as_disk(const fs::path& path, std::span<const uint8_t> restored,
                          std::vector<uint8_t>& block) {
  TW_ASSIGN_OR_RETURN(platform::UniqueFd fd, platform::open_for_read(path));
  block.resize(1 << 20);
  size_t offset = 0;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const size_t got, platform::read_full(fd.get(), block));
    if (got == 0) return offset == restored.size();
    if (got > restored.size() - offset ||
        !std::equal(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got),
                    restored.begin() + static_cast<std::ptrdiff_t>(offset))) {
      return false;
    }
    offset += got;
  }
}

// Every version of one logical file, newest first.
void verify_file(storage::Store& store, const storage::LogicalFileRow& file,
                 const std::vector<storage::VersionRecord>& versions, Verification& run) {
  for (size_t i = 0; i < versions.size(); ++i) {
    const storage::VersionRecord& version = versions[i];
    if (version.is_deleted) continue;
    const std::string id = version.id.to_string();
    auto bytes = storage::preview_version_bytes(store, version.id);
    if (!bytes) {
      report_failure(run, version.path, id, bytes.error().chain());
      continue;
    }
    ++run.versions;
    run.bytes += bytes->size();
    if (i != 0 || file.deleted || !disk_matches_version(file.current_path, version)) continue;
    auto same = same_as_disk(file.current_path, *bytes, run.block);
    if (!same) {
      report_failure(run, file.current_path, id, "read file on disk: " + same.error().chain());
    } else if (!*same) {
      report_failure(run, file.current_path, id, "restored bytes differ from the file on disk");
    }
  }
}

}  // namespace

int run_verify(Args args) {
  fs::path data_root;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data-root" && i + 1 < args.size()) {
      data_root = args[++i];
    } else {
      std::fprintf(stderr, "verify: unexpected argument '%s'\n", std::string(args[i]).c_str());
      return 2;
    }
  }
  if (data_root.empty()) {
    std::fputs("usage: tidewell-bench verify --data-root DIR\n", stderr);
    return 2;
  }
  auto store = storage::open_store(data_root);
  if (!store) {
    std::fprintf(stderr, "verify: %s\n", store.error().chain().c_str());
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  Verification run;
  std::vector<storage::LogicalFileRow> files;
  {
    auto connection = (*store)->lock();
    auto listed = storage::list_logical_files(*connection);
    if (!listed) {
      std::fprintf(stderr, "verify: list logical files: %s\n", listed.error().chain().c_str());
      return 1;
    }
    files = std::move(*listed);
  }
  for (const auto& file : files) {
    std::vector<storage::VersionRecord> versions;
    {
      auto connection = (*store)->lock();
      auto listed = storage::list_file_versions(*connection, file.id);
      if (!listed) {
        report_failure(run, file.current_path, "-", "list versions: " + listed.error().chain());
        continue;
      }
      versions = std::move(*listed);
    }
    verify_file(**store, file, versions, run);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mib_per_s = seconds > 0 ? static_cast<double>(run.bytes) / (1 << 20) / seconds : 0.0;
  std::printf("{\"versions\": %llu, \"bytes\": %llu, \"failed\": %llu, \"seconds\": %.3f, "
              "\"mib_per_s\": %.1f}\n",
              static_cast<unsigned long long>(run.versions),
              static_cast<unsigned long long>(run.bytes),
              static_cast<unsigned long long>(run.failed), seconds, mib_per_s);
  return run.failed == 0 ? 0 : 1;
}

}  // namespace tidewell::bench
