// Gates are named manual-reset events (a child opens its gates by name, so no
// handle needs inheriting); a child is this program started again by
// CreateProcessW, its job and its gates' names in the environment it inherits.
#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.h"
#include "tidewell/common/path_bytes.h"
#include "unique_handle.h"

namespace tidewell::storage::testing {
namespace {

using platform::UniqueHandle;

constexpr const wchar_t* kJobVariable = L"TIDEWELL_STORE_TEST_JOB";
constexpr const wchar_t* kStartVariable = L"TIDEWELL_STORE_TEST_START_GATE";
constexpr const wchar_t* kStopVariable = L"TIDEWELL_STORE_TEST_STOP_GATE";

// Goes through char16_t because the converter returns UTF-16. Copying unit by unit loses nothing,
// since wchar_t is also 16 bits wide on Windows.
std::wstring wide(std::string_view bytes) {
  const std::u16string text = utf16_from_wtf8(bytes);
  return std::wstring(text.begin(), text.end());
}

std::string utf8(std::wstring_view text) {
  return wtf8_from_utf16(std::u16string(text.begin(), text.end()));
}

// Reads the calling thread's last error, so call it before another Windows call can replace that
// value.
std::string last_error_text(const char* what) {
  return std::string(what) + " failed with Windows error " + std::to_string(::GetLastError());
}

// Asks twice: the first call returns the size with the terminator, the second the length without
// it, so the resize drops the terminator. A value of "job" gives 4, then 3. An unset variable
// gives 0 and so nullopt.
std::optional<std::wstring> environment_value(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Sets the variables a child reads while it is being started, then clears them:
// CreateProcessW gives the child a copy of the parent's environment.
class ScopedVariables {
 public:
  // Keeps the name pointers without copying the text, so the names must outlive this object; the
  // constants above do.
  explicit ScopedVariables(std::initializer_list<std::pair<const wchar_t*, std::wstring>> values) {
    for (const auto& [name, value] : values) {
      ::SetEnvironmentVariableW(name, value.c_str());
      names_.push_back(name);
    }
  }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;
  // A null value deletes the variable rather than restoring an earlier one. This also runs when
  // start returns early with an error.
  ~ScopedVariables() {
    for (const wchar_t* name : names_) ::SetEnvironmentVariableW(name, nullptr);
  }

 private:
  std::vector<const wchar_t*> names_;
};

}  // namespace

struct Gate::State {
  std::wstring name;
  UniqueHandle event;
};

Gate::Gate() : state_(std::make_unique<State>()) {
  // Unique on the machine: tests of other programs may run beside this one.
  static std::atomic<unsigned> made = 0;
  // The process id separates programs running at once and the counter separates gates within one:
  // process 4120 names its first two gates with the endings 4120-0 and 4120-1.
  state_->name = L"Local\\tidewell-store-test-gate-" + std::to_wstring(::GetCurrentProcessId()) +
                 L"-" + std::to_wstring(made++);
  // TRUE makes the event manual-reset and FALSE makes it start closed. An auto-reset event would
  // let one waiter through and close again.
  state_->event = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, state_->name.c_str()));
}
Gate::Gate(std::unique_ptr<State> state) : state_(std::move(state)) {}
Gate::Gate(Gate&&) noexcept = default;
Gate& Gate::operator=(Gate&&) noexcept = default;
Gate::~Gate() = default;

bool Gate::valid() const { return state_->event.valid(); }
void Gate::open() { ::SetEvent(state_->event.get()); }
void Gate::wait() const { ::WaitForSingleObject(state_->event.get(), INFINITE); }
bool Gate::is_open() const {
  // A zero timeout only polls, and a manual-reset event stays signalled after a successful wait,
  // so asking does not close the gate.
  return ::WaitForSingleObject(state_->event.get(), 0) == WAIT_OBJECT_0;
}

std::optional<ChildStart> ChildStart::of_this_process() {
  const auto job = environment_value(kJobVariable);
  // The job variable alone decides whether this process is a child.
  if (!job) return std::nullopt;
  const auto gate = [](const wchar_t* variable) {
    auto state = std::make_unique<Gate::State>();
    if (auto name = environment_value(variable)) state->name = std::move(*name);
    // SYNCHRONIZE grants waiting only, so a child can wait on or poll the gate but not open it.
    // The event exists only while some handle to it is open, so the parent must keep its Gate
    // until the child gets here.
    state->event = UniqueHandle(::OpenEventW(SYNCHRONIZE, FALSE, state->name.c_str()));
    return Gate(std::move(state));
  };
  return ChildStart{utf8(*job), gate(kStartVariable), gate(kStopVariable)};
}

struct ChildProcess::State {
  UniqueHandle process;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() {
  // Nothing is left to end after a move, which empties state_, or after a wait that reset the
  // handle.
  if (!state_ || !state_->process.valid()) return;
  ::TerminateProcess(state_->process.get(), 1);
  ::WaitForSingleObject(state_->process.get(), INFINITE);
}

Result<ChildProcess> ChildProcess::start(const std::string& test, const std::string& job,
                                         const Gate& start, const Gate& stop) {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return tl::unexpected(Error::message(last_error_text("GetModuleFileNameW")));
    // A truncated path returns the full buffer size, so only a smaller length means that the path
    // fitted. Otherwise the buffer doubles from 260 to 520, 1040 and so on.
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  // The quotes keep a program path with spaces in one argument. The filter is unquoted, so test
  // must hold no spaces.
  std::wstring command = L"\"" + program + L"\" --gtest_filter=" + wide(test);
  // Must stay alive until CreateProcessW has copied the environment. These variables belong to the
  // whole process, so starts must not overlap on different threads.
  const ScopedVariables variables({{kJobVariable, wide(job)},
                                   {kStartVariable, start.state_->name},
                                   {kStopVariable, stop.state_->name}});
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // The command line is passed as a writable buffer because CreateProcessW may modify it. The null
  // environment argument is what hands the child the variables set above.
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return tl::unexpected(Error::message(last_error_text("CreateProcessW")));
  }
  ::CloseHandle(info.hThread);
  auto state = std::make_unique<State>();
  state->process = UniqueHandle(info.hProcess);
  return ChildProcess(std::move(state));
}

std::string ChildProcess::wait(std::chrono::seconds limit) {
  const DWORD waited = ::WaitForSingleObject(
      state_->process.get(), static_cast<DWORD>(std::chrono::milliseconds(limit).count()));
  if (waited == WAIT_TIMEOUT) {
    ::TerminateProcess(state_->process.get(), 1);
    ::WaitForSingleObject(state_->process.get(), INFINITE);
    state_->process.reset();
    return "still running after " + std::to_string(limit.count()) + " s, so ended";
  }
  // The handle is kept here, so the destructor still ends the child.
  if (waited != WAIT_OBJECT_0) return last_error_text("WaitForSingleObject");
  DWORD code = 0;
  // The exit code has to be read before the handle is reset.
  const bool known = ::GetExitCodeProcess(state_->process.get(), &code);
  state_->process.reset();
  if (!known) return last_error_text("GetExitCodeProcess");
  if (code == 0) return {};
  return "exit status " + std::to_string(code);
}

}  // namespace tidewell::storage::testing
