/*
 * Checks the value that starts the program at sign-in by calling the real registry functions
 * against a substitute HKEY_CURRENT_USER. A test first creates the scratch key, then optionally
 * plants a value, calls the code under test and reads the stored type and bytes back with raw
 * registry calls. The scratch key has to exist before the first registry access and outlive the
 * last one, which is why it is the first local in each test that touches the registry.
 */
#include "tidewell/platform/autostart.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"TidewellUtility";

// While it lives, HKEY_CURRENT_USER of this process is a scratch key of its
// own, so a test never writes the user's real Run key.
class ScratchUserKey {
 public:
  // The process id keeps test programs that run at the same time apart. A key left behind under
  // the same name is deleted first, so the test starts from an empty one.
  ScratchUserKey() : name_(L"Software\\TidewellTest-" + std::to_wstring(::GetCurrentProcessId())) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, key_), ERROR_SUCCESS);
  }
  // The order matters: name_ is relative to the real HKEY_CURRENT_USER, so the override has to be
  // lifted before the key can be deleted by that name.
  ~ScratchUserKey() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
  }
  // A copy would close the key and lift the override a second time, while the first object still
  // relies on them.
  ScratchUserKey(const ScratchUserKey&) = delete;
  ScratchUserKey& operator=(const ScratchUserKey&) = delete;

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
};

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<uint8_t> bytes;
};

// The value as stored, bytes and all; none when there is no such value.
std::optional<RawValue> read_value() {
  HKEY run = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &run) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RawValue value;
  DWORD size = 0;
  // The first call passes no buffer and only learns the size; the second one fills the buffer made
  // to that size.
  LSTATUS status = ::RegQueryValueExW(run, kValueName, nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.bytes.resize(size);
    status = ::RegQueryValueExW(run, kValueName, nullptr, &value.type, value.bytes.data(), &size);
  }
  ::RegCloseKey(run);
  // A missing Run key, a missing value and a failed read all come back as none.
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// REG_SZ bytes of text with its terminating NUL.
std::vector<uint8_t> sz_bytes(const std::wstring& text) {
  const auto* first = reinterpret_cast<const uint8_t*>(text.c_str());
  // The length counts the NUL and is in bytes, not characters: L"x" gives (1 + 1) * 2 = 4 bytes,
  // as wchar_t has two bytes on Windows.
  return std::vector<uint8_t>(first, first + (text.size() + 1) * sizeof(wchar_t));
}

// Creates the Run key if it is absent. A failed ASSERT leaves only this function, so the caller
// has to check for fatal failures itself.
void put_raw_value(DWORD type, const std::vector<uint8_t>& bytes) {
  HKEY run = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &run, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      ::RegSetValueExW(run, kValueName, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
      ERROR_SUCCESS);
  ::RegCloseKey(run);
}

struct RegistrationCase {
  const char* name;
  std::function<void()> before;  // what the Run key holds first
  bool enabled;
  // The same request is made a second time, which must succeed and leave the same result.
  bool twice;
};

// GoogleTest finds this by its name and prints the case by it instead of dumping the bytes of the
// struct.
void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.name; }

void nothing() {}

// A case without a setup step starts with no Run key at all, since the scratch key is empty. The
// cases with another type check that the old type is replaced or removed along with the data.
const RegistrationCase kCases[] = {
    {"OnWithoutARunKey", nothing, true, false},
    {"OnOverOtherData", [] { put_raw_value(REG_SZ, sz_bytes(L"\"C:\\old.exe\"")); }, true, false},
    {"OnOverAnotherType",
     [] {
       put_raw_value(REG_DWORD, {1, 0, 0, 0});
     },
     true, false},
    {"OnTwice", nothing, true, true},
    {"OffWithoutAValue", nothing, false, false},
    {"OffTwice", [] { put_raw_value(REG_SZ, sz_bytes(L"x")); }, false, true},
    {"OffOfAnotherType",
     [] {
       put_raw_value(REG_BINARY, {1, 2, 3});
     },
     false, false},
};

class RegistrationTest : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationTest, LeavesExactlyTheRunValueAsked) {
  const ScratchUserKey scratch;
  const RegistrationCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.before());
  // With OffTwice the first round removes the value and the second finds none, which must not be
  // an error.
  for (int i = 0; i < (c.twice ? 2 : 1); ++i) {
    auto set = set_launch_at_login(c.enabled);
    ASSERT_TRUE(set) << set.error().chain();
  }
  const auto value = read_value();
  if (!c.enabled) {
    EXPECT_FALSE(value);
    return;
  }
  ASSERT_TRUE(value);
  auto self = running_executable_path();
  ASSERT_TRUE(self) << self.error().chain();
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  // Comparing bytes also covers the quotes around the path, the single blank before the switch and
  // the terminating NUL.
  EXPECT_EQ(value->bytes, sz_bytes(L"\"" + self->native() + L"\" --background"));
}

INSTANTIATE_TEST_SUITE_P(Run, RegistrationTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Windows splits the command line the way the shell starts it at sign-in
// (CommandLineToArgvW comes with windows.h).
TEST(WindowsAutostart, APathWithBlanksStaysOneArgument) {
  const ScratchUserKey scratch;
  const fs::path executable = L"C:\\Program Files\\Tide well\\tidewell \u00e9.exe";
  ASSERT_TRUE(write_launch_at_login_value(executable));
  const auto value = read_value();
  ASSERT_TRUE(value);
  // Reads up to the first NUL, so it relies on the value having been stored with its terminator.
  const std::wstring command(reinterpret_cast<const wchar_t*>(value->bytes.data()));
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(command.c_str(), &count);
  ASSERT_NE(arguments, nullptr);
  // Without quotes the three blanks in the path would split it into four pieces, giving five
  // arguments with the switch.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::wstring(arguments[0]), executable.native());
  EXPECT_EQ(std::wstring(arguments[1]), L"--background");
  ::LocalFree(arguments);
}

TEST(WindowsAutostart, TheRunningExecutableIsThisTestProgram) {
  auto self = running_executable_path();
  ASSERT_TRUE(self) << self.error().chain();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*self));
  EXPECT_EQ(self->extension(), ".exe");
}

}  // namespace
}  // namespace tidewell::platform
