// tidewell-bench verify --data-root DIR
//
// Restores every stored version (deletion markers aside), each verified chunk
// by chunk and whole against the store's own hashes, and compares the newest
// version of each live file with the file on disk when the file's size and
// modification time still match that version. Restored bytes are checked as
// they stream out, one chunk at a time: a version is never held whole in
// memory. Failures go to standard error, one line each: path, version id,
// message chain.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "connection_lookups.h"
#include "logical_files.h"
#include "tidewell/platform/file.h"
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
  std::vector<uint8_t> block;  // for reading files on disk, one chunk at a time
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

// Counts the restored bytes and, when given a file on disk, compares them with
// it as they arrive. A file on disk that cannot be read is a finding of its
// own, never a failure of the restore.
class VerifyingWriter final : public storage::ByteWriter {
 public:
  // block is the caller's, reused from version to version.
  explicit VerifyingWriter(std::vector<uint8_t>& block) : block_(block) {}

  // Compares everything written from now on with the file at path, from its start.
  void compare_with(const fs::path& path) {
    comparing_ = true;
    auto fd = platform::open_for_read(path);
    if (fd) {
      disk_ = std::move(*fd);
    } else {
      disk_error_ = std::move(fd.error());
    }
  }

  Status write_all(std::span<const uint8_t> bytes) override {
    written_ += bytes.size();
    if (!comparing_ || disk_error_ || differs_) return {};
    block_.resize(bytes.size());
    auto got = platform::read_full(disk_.get(), block_);
    if (!got) {
      disk_error_ = std::move(got.error());
    } else {
      differs_ = *got != bytes.size() || !std::equal(bytes.begin(), bytes.end(), block_.begin());
    }
    return {};
  }

  uint64_t written() const { return written_; }
  bool comparing() const { return comparing_; }

  // After the whole version was written: whether the file on disk held exactly
  // those bytes, no more.
  Result<bool> same_as_disk() {
    if (disk_error_) return fail(*disk_error_);
    if (differs_) return false;
    uint8_t beyond = 0;
    TW_ASSIGN_OR_RETURN(const size_t got, platform::read_full(disk_.get(), std::span(&beyond, 1)));
    return got == 0;
  }

 private:
  std::vector<uint8_t>& block_;
  uint64_t written_ = 0;
  bool comparing_ = false;
  platform::UniqueFd disk_;
  std::optional<Error> disk_error_;
  bool differs_ = false;
};

// Every version of one logical file, newest first.
void verify_file(storage::Store& store, const storage::LogicalFileRow& file,
                 const std::vector<storage::VersionRecord>& versions, Verification& run) {
  for (size_t i = 0; i < versions.size(); ++i) {
    const storage::VersionRecord& version = versions[i];
    if (version.is_deleted) continue;
    const std::string id = version.id.to_string();
    VerifyingWriter writer(run.block);
    if (i == 0 && !file.deleted && disk_matches_version(file.current_path, version)) {
      writer.compare_with(file.current_path);
    }
    if (auto restored = storage::restore_version_to_writer(store, version.id, writer); !restored) {
      report_failure(run, version.path, id, restored.error().chain());
      continue;
    }
    ++run.versions;
    run.bytes += writer.written();
    if (!writer.comparing()) continue;
    auto same = writer.same_as_disk();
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
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mib_per_s = seconds > 0 ? static_cast<double>(run.bytes) / (1 << 20) / seconds : 0.0;
  std::printf(
      "{\"versions\": %llu, \"bytes\": %llu, \"failed\": %llu, \"seconds\": %.3f, "
      "\"mib_per_s\": %.1f}\n",
      static_cast<unsigned long long>(run.versions), static_cast<unsigned long long>(run.bytes),
      static_cast<unsigned long long>(run.failed), seconds, mib_per_s);
  return run.failed == 0 ? 0 : 1;
}

}  // namespace tidewell::bench
