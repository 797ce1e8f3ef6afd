// Several processes on one data root at once, as the benchmark tools and a second
// copy of the program do: creating the store together, capturing, renaming,
// marking deletions, thinning, pruning, restoring and reading through short-lived
// connections. None may fail for finding the database locked: every wait for a
// lock is bounded by the busy timeout alone.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "connection.h"
#include "connection_lookups.h"
#include "logical_files.h"
#include "store_checks.h"
#include "store_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/renames.h"
#include "tidewell/storage/restore.h"

namespace tidewell::storage::testing {
namespace {

using Failures = std::vector<std::string>;

// Runs body until the gate opens, at least twice.
void until_open(const Gate& stop, const std::function<void()>& body) {
  for (int round = 0; round < 2 || !stop.is_open(); ++round) body();
}

bool names_busy_database(const Error& error) {
  const std::string chain = error.chain();
  return chain.find("locked") != std::string::npos || chain.find("busy") != std::string::npos;
}

// Each round: new content for every file, a rename there and back, and a
// deletion marker; the last two read before they write.
void capture_rounds(const fs::path& root, const fs::path& folder, uint64_t seed, int rounds,
                    Failures& failures) {
  auto store = open_store(root);
  if (!store) {
    failures.push_back("open: " + store.error().chain());
    return;
  }
  fs::create_directories(folder);
  const auto record = [&](const std::string& what, const auto& result) {
    if (!result) failures.push_back(what + ": " + result.error().chain());
  };
  for (int round = 0; round < rounds; ++round) {
    for (int f = 0; f < 4; ++f) {
      const fs::path file = folder / std::string("f").append(std::to_string(f)).append(".bin");
      overwrite_file(
          file, random_bytes(20000 + 40000 * static_cast<size_t>(f),
                             seed + 16 * static_cast<uint64_t>(round) + static_cast<uint64_t>(f)));
      record("capture " + path_bytes(file), capture_version(**store, file));
    }
    const fs::path first = folder / "f0.bin";
    const fs::path moved = folder / "moved.bin";
    fs::rename(first, moved);
    record("rename " + path_bytes(first), rename_tracked_file(**store, first, moved));
    fs::rename(moved, first);
    record("rename " + path_bytes(moved), rename_tracked_file(**store, moved, first));
    const fs::path gone = folder / "f1.bin";
    fs::remove(gone);
    record("mark " + path_bytes(gone), record_deletion_marker(**store, gone));
  }
}

class CountingWriter final : public ByteWriter {
 public:
  Status write_all(std::span<const uint8_t> bytes) override {
    written += bytes.size();
    return {};
  }
  uint64_t written = 0;
};

Result<bool> version_exists(Store& store, const Uuid& id) {
  auto connection = store.lock();
  TW_ASSIGN_OR_RETURN(auto stmt, connection->db.prepare("SELECT 1 FROM versions WHERE id = ?1"));
  TW_RETURN_IF_ERROR(stmt.bind_text(1, id.to_string()));
  return stmt.step();
}

// Restores every version it lists. A version pruned by another process between
// the listing and its restore is gone, not damaged; anything else is a failure.
void verify_loop(const fs::path& root, const Gate& stop, Failures& failures) {
  auto store = open_store(root);
  if (!store) {
    failures.push_back("open: " + store.error().chain());
    return;
  }
  until_open(stop, [&] {
    std::vector<LogicalFileRow> files;
    {
      auto connection = (*store)->lock();
      auto listed = list_logical_files(*connection);
      if (!listed) {
        failures.push_back("list files: " + listed.error().chain());
        return;
      }
      files = std::move(*listed);
    }
    for (const auto& file : files) {
      std::vector<VersionRecord> versions;
      {
        auto connection = (*store)->lock();
        auto listed = list_file_versions(*connection, file.id);
        if (!listed) {
          failures.push_back("list versions: " + listed.error().chain());
          continue;
        }
        versions = std::move(*listed);
      }
      for (const auto& version : versions) {
        if (version.is_deleted) continue;
        CountingWriter writer;
        auto restored = restore_version_to_writer(**store, version.id, writer);
        if (restored) continue;
        auto exists = version_exists(**store, version.id);
        if (names_busy_database(restored.error()) || !exists || *exists) {
          failures.push_back("restore " + version.id.to_string() + ": " + restored.error().chain());
        }
      }
    }
  });
}

void prune_loop(const fs::path& root, const Gate& stop, Failures& failures) {
  auto store = open_store(root);
  if (!store) {
    failures.push_back("open: " + store.error().chain());
    return;
  }
  until_open(stop, [&] {
    if (auto thinned = apply_retention(**store, utc_now()); !thinned) {
      failures.push_back("retention: " + thinned.error().chain());
    }
    if (auto pruned = prune_for_space(**store, 0); !pruned) {
      failures.push_back("prune: " + pruned.error().chain());
    }
  });
}

// What the file lists do: a connection of their own with the library's defaults
// and a 5000 ms busy timeout, for one query.
void list_loop(const fs::path& root, const Gate& stop, Failures& failures) {
  until_open(stop, [&] {
    auto db = sql::Database::open(root / kMetadataFileName,
                                  {.busy_timeout = std::chrono::milliseconds(5000)});
    if (!db) {
      failures.push_back("open reader: " + db.error().chain());
      return;
    }
    auto stmt =
        db->prepare("SELECT current_path, deleted FROM logical_files ORDER BY current_path");
    if (!stmt) {
      failures.push_back("prepare list: " + stmt.error().chain());
      return;
    }
    for (;;) {
      auto row = stmt->step();
      if (!row) failures.push_back("list: " + row.error().chain());
      if (!row || !*row) break;
    }
  });
}

// ---- the children ----------------------------------------------------------
//
// Each child is this test program started afresh (child_process.h), told its
// job in text. Its failures go to a log file, and it ends with status 0 when
// there were none.

struct Job {
  std::string kind;  // "capture", "prune", "verify" or "list"
  fs::path root;
  fs::path folder;
  uint64_t seed = 0;
  int rounds = 0;
  fs::path log;

  std::string encode() const {
    return kind + "\n" + path_bytes(root) + "\n" + path_bytes(folder) + "\n" +
           std::to_string(seed) + "\n" + std::to_string(rounds) + "\n" + path_bytes(log);
  }
  static Job decode(const std::string& text) {
    std::stringstream in(text);
    Job job;
    std::string root, folder, seed, rounds, log;
    std::getline(in, job.kind);
    std::getline(in, root);
    std::getline(in, folder);
    std::getline(in, seed);
    std::getline(in, rounds);
    std::getline(in, log);
    job.root = path_from_bytes(root);
    job.folder = path_from_bytes(folder);
    job.seed = std::stoull(seed);
    job.rounds = std::stoi(rounds);
    job.log = path_from_bytes(log);
    return job;
  }
};

void do_job(const Job& job, const Gate& stop, Failures& failures) {
  if (job.kind == "capture") {
    capture_rounds(job.root, job.folder, job.seed, job.rounds, failures);
  } else if (job.kind == "prune") {
    prune_loop(job.root, stop, failures);
  } else if (job.kind == "verify") {
    verify_loop(job.root, stop, failures);
  } else if (job.kind == "list") {
    list_loop(job.root, stop, failures);
  } else {
    failures.push_back("unknown job " + job.kind);
  }
}

[[noreturn]] void run_job(const Job& job, const Gate& start, const Gate& stop) {
  Failures failures;
  if (start.valid() && stop.valid()) {
    start.wait();
    do_job(job, stop, failures);
  } else {
    failures.push_back("the parent's gates did not reach this child");
  }
  {
    std::ofstream out(job.log);
    for (const auto& failure : failures) out << failure << '\n';
  }
  std::_Exit(failures.empty() ? 0 : 1);
}

[[maybe_unused]] const bool kJobRan = [] {
  if (auto child = ChildStart::of_this_process()) {
    run_job(Job::decode(child->job), child->start, child->stop);
  }
  return false;
}();

// ---- the parent ------------------------------------------------------------

class MultiProcessTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_.reset();  // the children own the store while they run
    ASSERT_TRUE(start_.valid() && stop_.valid());
  }

  void TearDown() override {
    children_.clear();  // ends any child not waited for
    StoreTest::TearDown();
  }

  struct Child {
    std::string name;
    ChildProcess process;
    fs::path log;
  };

  // Starts a child that runs job once the start gate opens.
  void spawn(const std::string& name, Job job) {
    job.log = dir_ / (name + ".log");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto process = ChildProcess::start(std::string(test->test_suite_name()) + "." + test->name(),
                                       job.encode(), start_, stop_);
    ASSERT_TRUE(process) << process.error().chain();
    children_.push_back({name, std::move(*process), job.log});
  }

  // Waits for every child started so far, expecting each to have succeeded.
  void expect_children_succeed() {
    for (Child& child : children_) {
      const std::string ended = child.process.wait(std::chrono::seconds(120));
      std::ifstream in(child.log);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(ended, "") << child.name << " failed:\n" << text.str();
    }
    children_.clear();
  }

  Gate start_;
  Gate stop_;
  std::vector<Child> children_;
};

TEST_F(MultiProcessTest, ProcessesCreatingAndUsingANewStoreTogetherNeverFindItLocked) {
  constexpr int kRepeats = 4;
  constexpr int kProcesses = 4;
  constexpr int kRounds = 2;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    SCOPED_TRACE("repeat " + std::to_string(repeat));
    const fs::path root = dir_ / ("root-" + std::to_string(repeat));
    start_ = Gate();
    for (int p = 0; p < kProcesses; ++p) {
      const fs::path folder = src_ / std::to_string(repeat) / std::to_string(p);
      const uint64_t seed = 1000 * static_cast<uint64_t>(repeat) + 100 * static_cast<uint64_t>(p);
      spawn("create-" + std::to_string(repeat) + "-" + std::to_string(p),
            Job{"capture", root, folder, seed, kRounds, {}});
    }
    start_.open();
    ASSERT_NO_FATAL_FAILURE(expect_children_succeed());

    auto store = open_store(root);
    ASSERT_TRUE(store) << store.error().chain();
    // Per process and round: four captures and one deletion marker.
    EXPECT_EQ(all_versions(**store).size(), static_cast<size_t>(kProcesses * kRounds * 5));
    expect_store_sound(**store);
  }
}

TEST_F(MultiProcessTest, PruneVerifyAndListLoopsRunAgainstCapturesWithoutFailing) {
  open();
  capture_new_version(*store_, write_file("seed.bin", random_bytes(100000, 1)));
  store_.reset();

  for (int p = 0; p < 3; ++p) {
    const fs::path folder = src_ / ("capturer-" + std::to_string(p));
    spawn("capture-" + std::to_string(p),
          Job{"capture", root_, folder, 7000 + 100 * static_cast<uint64_t>(p), 5, {}});
  }
  std::vector<Child> capturers = std::move(children_);
  children_.clear();
  spawn("prune", Job{"prune", root_, {}, 0, 0, {}});
  spawn("verify", Job{"verify", root_, {}, 0, 0, {}});
  for (int r = 0; r < 2; ++r) spawn("list-" + std::to_string(r), Job{"list", root_, {}, 0, 0, {}});
  std::vector<Child> loopers = std::move(children_);

  start_.open();
  children_ = std::move(capturers);
  expect_children_succeed();
  stop_.open();
  children_ = std::move(loopers);
  expect_children_succeed();

  open();
  expect_store_sound(*store_);
  // Pruning to nothing leaves each file's newest payload and newest row.
  auto live = list_live_paths(*store_);
  ASSERT_TRUE(live) << live.error().chain();
  EXPECT_EQ(live->size(), 1u + 3u * 3u);  // the seed, and f0, f2, f3 of each capturer
}

// A store held by another connection longer than the wait: every operation that
// writes waits the whole busy timeout, then fails saying the store is busy and
// which database. Those that read before they write wait too, instead of failing
// at their first write. Readers meanwhile read without waiting.
TEST_F(MultiProcessTest, AStoreLockedLongerThanTheWaitIsReportedBusyWhileReadersGoOn) {
  constexpr auto kWait = std::chrono::milliseconds(200);
  open();
  const fs::path file = write_file("a.txt", "first");
  capture_new_version(*store_, file);
  capture_new_version(*store_, write_file("a.txt", "second"));
  StoreOptions options;
  options.busy_timeout = kWait;
  open(options);

  auto holder = inspect();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(holder.exec("UPDATE logical_files SET deleted = deleted"));

  write_file("a.txt", "third");
  const std::string busy = "version store is busy: " + database_file() +
                           " is locked by another connection: database is locked";
  struct Case {
    const char* name;
    std::function<Status()> run;
  } cases[] = {
      {"capture", [&]() -> Status { return capture_version(*store_, file).map([](auto&&) {}); }},
      {"rename",
       [&]() -> Status {
         return rename_tracked_file(*store_, file, src_ / "b.txt").map([](bool) {});
       }},
      {"deletion marker",
       [&]() -> Status { return record_deletion_marker(*store_, file).map([](bool) {}); }},
      {"prune", [&]() -> Status { return prune_for_space(*store_, 0).map([](uint64_t) {}); }},
      {"orphan collection",
       [&]() -> Status { return collect_orphan_chunks(*store_).map([](uint64_t) {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const Status result = c.run();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), busy);
    EXPECT_EQ(result.error().sqlite_code(), 5);  // SQLITE_BUSY, still inspectable
    EXPECT_GE(waited, kWait);
  }

  auto reader = sql::Database::open(root_ / kMetadataFileName);
  ASSERT_TRUE(reader) << reader.error().chain();
  auto stmt = reader->prepare("SELECT COUNT(*) FROM versions");
  ASSERT_TRUE(stmt) << stmt.error().chain();
  auto row = stmt->step();
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().chain());
  EXPECT_EQ(*stmt->column_int(0), 2);
  auto live = list_live_paths(*store_);
  ASSERT_TRUE(live) << live.error().chain();
  EXPECT_EQ(live->size(), 1u);

  ASSERT_TRUE(holder.exec("COMMIT"));
  auto retried = capture_version(*store_, file);
  ASSERT_TRUE(retried && *retried) << (retried ? "unchanged" : retried.error().chain());
}

}  // namespace
}  // namespace tidewell::storage::testing
