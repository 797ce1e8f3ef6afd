/*
 * Builds and tears down the state that service tests run against, and carries out their file,
 * capture and database helpers. SetUp opens a real store under the temporary folder and hands it
 * to an AppState whose volume query answers from the shared FakeVolume, so a test steers disk
 * space by changing that object. Captures go through the store, whereas inspect(), exec() and
 * count() open a connection of their own to the same metadata file.
 */
#include "service_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tidewell/storage/capture.h"
#include "tidewell/storage/testing/query_count.h"

namespace tidewell::service::testing {

void ServiceTest::SetUp() {
  root_ = dir_ / "time-engine";
  src_ = dir_ / "src";
  fs::create_directories(src_);
  auto store = storage::open_store(root_);
  // A failed assertion here leaves state_ null. GoogleTest then skips the test body but still runs
  // TearDown, where resetting null pointers does nothing.
  ASSERT_TRUE(store) << store.error().chain();
  store_ = *store;
  ServiceEnvironment environment;
  // The lambda shares ownership of the volume instead of copying its figures, so changes a test
  // makes after SetUp show in the next query.
  environment.volume_query = [volume = volume_](const fs::path&) -> Result<platform::VolumeSpace> {
    // The counter is read before it is raised: the first query sees 0 and gets available, and
    // later ones get available_later if it is set. Failing queries count too, because this runs
    // before the error return.
    const bool later = volume->queries++ > 0 && volume->available_later;
    if (volume->fail_errno != 0) return fail(Error::io(volume->fail_errno));
    const uint64_t available = later ? *volume->available_later : volume->available;
    return platform::VolumeSpace{available, available, volume->total, 4096};
  };
  environment.log = log_.log();
  AppSettings settings;
  settings.onboarding_complete = true;
  settings.protected_roots = {src_};
  state_ = std::make_unique<AppState>(store_, settings, dir_ / "settings.json", root_, environment);
}

void ServiceTest::TearDown() {
  // Both references go before the temporary folder, a member of the fixture, is destroyed.
  state_.reset();
  store_.reset();
  // A test may take the rights on its folder away; the folder's removal needs them.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
}

void ServiceTest::set_settings(const AppSettings& settings) {
  const ControlHold control(state_->protection);
  state_->settings.adopt(settings, control);
}

void ServiceTest::set_policy(const StoragePolicy& policy) {
  // Taken before the settings are read, so that reading, changing and adopting them happen under
  // one hold.
  const ControlHold control(state_->protection);
  AppSettings settings = state_->settings.current();
  settings.storage_policy = policy;
  state_->settings.adopt(std::move(settings), control);
}

fs::path ServiceTest::write_file(const fs::path& path, const std::string& text) {
  return write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

fs::path ServiceTest::write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // A relative path lands under src_, the protected root; an absolute path is used as it stands.
  const fs::path full = path.is_absolute() ? path : src_ / path;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string ServiceTest::read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The result has two layers: an error, or success with an empty value when no new version was
// recorded. Both fail the test without stopping it, since fatal assertions need a void function,
// and an empty record is returned.
storage::VersionRecord ServiceTest::capture(const fs::path& path) {
  auto captured = storage::capture_version(*store_, path);
  EXPECT_TRUE(captured) << captured.error().chain();
  EXPECT_TRUE(captured && *captured) << "no new version of " << path;
  if (!captured || !*captured) return {};
  return **captured;
}

storage::sql::Database ServiceTest::inspect() {
  // Without create, a missing metadata file is an error and not a new, empty database.
  auto db = storage::sql::Database::open(root_ / storage::kMetadataFileName,
                                         {.read_only = false, .create = false});
  EXPECT_TRUE(db) << db.error().chain();
  return std::move(*db);
}

void ServiceTest::exec(const std::string& sql) {
  auto db = inspect();
  auto done = db.exec(sql);
  ASSERT_TRUE(done) << done.error().chain();
}

int64_t ServiceTest::count(const std::string& sql) {
  auto db = inspect();
  return storage::testing::count(db, sql);
}

// Returns an empty string when the pipe cannot be opened. The line end that b3sum prints is
// trimmed so that the digest can be compared directly.
std::string ServiceTest::b3sum(const fs::path& path) {
  const std::string command = "b3sum --no-names '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::array<char, 128> buffer{};
  std::string out;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::vector<std::string> ServiceTest::names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the splitmix64 generator and keeps the low byte of each 64-bit output. Equal seeds give
// equal bytes, and a shorter length gives a prefix of the longer result.
std::vector<uint8_t> random_bytes(size_t length, uint64_t seed) {
  std::vector<uint8_t> out(length);
  uint64_t state = seed;
  for (size_t i = 0; i < length; ++i) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    out[i] = static_cast<uint8_t>(z ^ (z >> 31));
  }
  return out;
}

}  // namespace tidewell::service::testing
