#include "tidewell/platform/thread_name.h"

#include <windows.h>
// The snapshot functions need windows.h first.
#include <tlhelp32.h>

#include <memory>
#include <string>

#include "unique_handle.h"
#include "wide_text.h"

// Windows 10's thread descriptions: kernel32 exports them, but the MinGW-w64
// headers of Debian 12 do not declare them.
extern "C" {
__declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
__declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
}

namespace tidewell::platform {

namespace {

struct LocalFree {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

std::string description_of(HANDLE thread) {
  wchar_t* raw = nullptr;
  if (FAILED(::GetThreadDescription(thread, &raw))) return {};
  std::unique_ptr<wchar_t, LocalFree> text(raw);
  return utf8_from_wide(text.get());
}

}  // namespace

// Windows keeps a thread's description whole; the first 15 characters are
// kept, as on Linux, so that every platform shows a thread by the same name.
void name_current_thread(std::string_view name) {
  const std::wstring kept = wide_from_utf8(name.substr(0, kKernelThreadNameLength));
  (void)::SetThreadDescription(::GetCurrentThread(), kept.c_str());
}

std::string current_thread_name() { return description_of(::GetCurrentThread()); }

std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.valid()) return names;
  const DWORD process = ::GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
       more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != process) continue;
    // A thread that ended since the snapshot cannot be opened: it has no name left.
    const UniqueHandle thread(
        ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
    if (thread.valid()) names.push_back(description_of(thread.get()));
  }
  return names;
}

}  // namespace tidewell::platform
