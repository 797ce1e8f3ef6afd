#include "tidewell/platform/autostart.h"

#include <windows.h>

#include <string>
#include <vector>

#include "win32_error.h"

namespace tidewell::platform {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"TidewellUtility";

// The registry calls return their error instead of setting the last error.
tl::unexpected<Error> registry_error(LSTATUS status) {
  return fail(win32_error(static_cast<DWORD>(status)));
}

class UniqueKey {
 public:
  UniqueKey() = default;
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  ~UniqueKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The user's Run key, made when missing. The access asked for is all of it
// (KEY_ALL_ACCESS), as the value is written and deleted through it.
Status open_run_key(UniqueKey& key) {
  const LSTATUS status =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return registry_error(status);
  return {};
}

Status write_value(const UniqueKey& key, const std::wstring& data) {
  // REG_SZ data counts its terminating NUL.
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  const LSTATUS status = ::RegSetValueExW(key.get(), kValueName, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  if (status != ERROR_SUCCESS) return registry_error(status);
  return {};
}

}  // namespace

std::wstring launch_at_login_command(const fs::path& executable) {
  return L"\"" + executable.native() + L"\" --background";
}

Status write_launch_at_login_value(const fs::path& executable) {
  UniqueKey key;
  TW_RETURN_IF_ERROR(open_run_key(key));
  return write_value(key, launch_at_login_command(executable));
}

Status set_launch_at_login(bool enabled) {
  UniqueKey key;
  TW_RETURN_IF_ERROR(open_run_key(key));
  if (enabled) {
    TW_ASSIGN_OR_RETURN(const fs::path executable, running_executable_path());
    return write_value(key, launch_at_login_command(executable));
  }
  const LSTATUS status = ::RegDeleteValueW(key.get(), kValueName);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return registry_error(status);
  return {};
}

Result<fs::path> running_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return last_error();
    // A name that fills the buffer may have been cut short: ask again, larger.
    if (got < buffer.size()) {
      buffer.resize(got);
      return fs::path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tidewell::platform
