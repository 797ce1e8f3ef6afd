/*
 * Sets and clears environment variables for the tests and tells whether the program would start at
 * login, once for Windows and once for other systems. On Windows isolate_launch_at_login redirects
 * the current user's registry root for the whole process, so it has to run before the registration
 * is written or checked. Elsewhere it does nothing, and the check looks for the autostart entry on
 * disk.
 */
#include "test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <random>

#include "tidewell/common/path_bytes.h"
#else
#include <stdlib.h>

#include "tidewell/platform/autostart.h"
#endif

namespace tidewell::service::testing_support {

#ifdef _WIN32

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValue = L"TidewellUtility";

std::wstring wide(const std::string& text) {
  const std::u16string units = utf16_from_wtf8(text);
  return std::wstring(units.begin(), units.end());
}

// The key that stands in for the user's hive, below the real one, removed with
// everything in it when the process ends.
class StandInHive {
 public:
  // The key is created while HKEY_CURRENT_USER still means the real hive, then put in its place.
  // The random number and process id keep parallel test processes apart.
  StandInHive() {
    std::random_device seed;
    name_ = L"Software\\Tidewell tests\\hive-" + std::to_wstring(seed()) + L"-" +
            std::to_wstring(::GetCurrentProcessId());
    LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    if (status == ERROR_SUCCESS) status = ::RegOverridePredefKey(HKEY_CURRENT_USER, key_);
    ok_ = status == ERROR_SUCCESS;
    EXPECT_TRUE(ok_) << "replace the user's registry hive for the tests: error " << status;
  }
  ~StandInHive() {
    (void)::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_ != nullptr) ::RegCloseKey(key_);
    (void)::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
  }
  StandInHive(const StandInHive&) = delete;
  StandInHive& operator=(const StandInHive&) = delete;

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
  bool ok_ = false;
};

}  // namespace

void set_environment(const char* name, const std::string& value) {
  ASSERT_EQ(::_wputenv_s(wide(name).c_str(), wide(value).c_str()), 0) << name;
}

// An empty value makes _wputenv_s remove the variable.
void unset_environment(const char* name) {
  ASSERT_EQ(::_wputenv_s(wide(name).c_str(), L""), 0) << name;
}

void isolate_launch_at_login() { static const StandInHive hive; }

bool launch_at_login_registered() {
  return ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

#else

void set_environment(const char* name, const std::string& value) {
  ASSERT_EQ(::setenv(name, value.c_str(), 1), 0) << name;
}

void unset_environment(const char* name) { ASSERT_EQ(::unsetenv(name), 0) << name; }

void isolate_launch_at_login() {}

// An entry path that cannot be determined or checked counts as not registered.
bool launch_at_login_registered() {
  auto entry = platform::launch_at_login_entry_path();
  std::error_code ignored;
  return entry && std::filesystem::exists(*entry, ignored);
}

#endif

}  // namespace tidewell::service::testing_support
