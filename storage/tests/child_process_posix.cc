// Gates are pipes nobody writes to (closing the write end is what opens them);
// a child is this program run afresh through /proc/self/exe, not a plain fork,
// which would share the parent's pool of random bytes and with it every new
// identifier. Its gates arrive as descriptors 3 (start) and 4 (stop), its job
// through the environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "tidewell/platform/file.h"

extern char** environ;

namespace tidewell::storage::testing {
namespace {

constexpr const char* kJobVariable = "TIDEWELL_STORE_TEST_JOB";
constexpr int kStartFd = 3;
constexpr int kStopFd = 4;

}  // namespace

struct Gate::State {
  platform::UniqueFd read;
  platform::UniqueFd write;
};

Gate::Gate() : state_(std::make_unique<State>()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    state_->read = platform::UniqueFd(fds[0]);
    state_->write = platform::UniqueFd(fds[1]);
  }
}
Gate::Gate(std::unique_ptr<State> state) : state_(std::move(state)) {}
Gate::Gate(Gate&&) noexcept = default;
Gate& Gate::operator=(Gate&&) noexcept = default;
Gate::~Gate() = default;

bool Gate::valid() const { return state_->read.valid(); }
void Gate::open() { state_->write = platform::UniqueFd(); }
void Gate::wait() const {
  char c = 0;
  while (::read(state_->read.get(), &c, 1) < 0 && errno == EINTR) {
  }
}
bool Gate::is_open() const {
  pollfd p{state_->read.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

std::optional<ChildStart> ChildStart::of_this_process() {
  const char* job = std::getenv(kJobVariable);
  if (job == nullptr) return std::nullopt;
  const auto gate = [](int fd) {
    auto state = std::make_unique<Gate::State>();
    state->read = platform::UniqueFd(fd);
    return Gate(std::move(state));
  };
  return ChildStart{job, gate(kStartFd), gate(kStopFd)};
}

struct ChildProcess::State {
  pid_t pid = -1;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() {
  if (!state_ || state_->pid < 0) return;
  ::kill(state_->pid, SIGKILL);
  ::waitpid(state_->pid, nullptr, 0);
}

Result<ChildProcess> ChildProcess::start(const std::string& test, const std::string& job,
                                         const Gate& start, const Gate& stop) {
  // Built by append: GCC 12 takes a temporary string's "+" here for a copy
  // past its end (a false -Warray-bounds at -O1).
  std::string assignment = kJobVariable;
  assignment += '=';
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(assignment)) env_text.emplace_back(*e);
  }
  assignment += job;
  env_text.push_back(std::move(assignment));
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = "tidewell-store-child";
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the new descriptors open across exec; the write ends are
  // close-on-exec, so only the parent holds them.
  posix_spawn_file_actions_adddup2(&actions, start.state_->read.get(), kStartFd);
  posix_spawn_file_actions_adddup2(&actions, stop.state_->read.get(), kStopFd);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return tl::unexpected(Error::io(spawned).context("start a child"));
  auto state = std::make_unique<State>();
  state->pid = pid;
  return ChildProcess(std::move(state));
}

std::string ChildProcess::wait(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(state_->pid, &status, WNOHANG);
    if (ended == state_->pid) break;
    if (ended < 0 && errno != EINTR) {
      const std::string error = std::strerror(errno);
      state_->pid = -1;
      return "waitpid failed: " + error;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(state_->pid, SIGKILL);
      ::waitpid(state_->pid, nullptr, 0);
      state_->pid = -1;
      return "still running after " + std::to_string(limit.count()) + " s, so ended";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  state_->pid = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace tidewell::storage::testing
