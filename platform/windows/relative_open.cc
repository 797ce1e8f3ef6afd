/*
 * Opens and renames a single name directly inside a folder given by its handle, by native calls.
 * Both entry points first refuse with EINVAL a name that is not one plain component, then fill in
 * the structure the system expects, with the folder's handle as its root. A failing status leaves
 * through native_error.
 */
#include "relative_open.h"

#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "win32_error.h"

namespace tidewell::platform {

namespace {

// From the driver kit's ntifs.h, which MinGW's user-mode headers leave out.
constexpr ULONG kOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG kOpenForBackup = 0x00004000;     // FILE_OPEN_FOR_BACKUP_INTENT
constexpr int kFileRenameInformation = 10;

// The layout the system reads for a rename, so field order and types must stay. The name runs on
// past file_name, which marks only its start: byte 20 in a 64-bit build.
struct RenameInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG file_name_length;  // bytes
  WCHAR file_name[1];
};

// The status becomes a Win32 code first, so these errors compare like those of last_error.
tl::unexpected<Error> native_error(NTSTATUS status) {
  return fail(win32_error(::RtlNtStatusToDosError(status)));
}

bool is_one_name(const std::wstring& name) {
  return !name.empty() && name.find_first_of(L"\\/") == std::wstring::npos && name != L"." &&
         name != L"..";
}

ULONG disposition_of(Disposition disposition) {
  switch (disposition) {
    case Disposition::kCreate:
      return FILE_CREATE;
    case Disposition::kOpenOrCreate:
      return FILE_OPEN_IF;
    case Disposition::kOpen:
      break;
  }
  return FILE_OPEN;
}

ULONG shape_options(OpenShape shape) {
  switch (shape) {
    case OpenShape::kFolder:
      return FILE_DIRECTORY_FILE;
    case OpenShape::kNonFolder:
      return FILE_NON_DIRECTORY_FILE;
    case OpenShape::kAny:
      break;
  }
  return 0;
}

}  // namespace

Result<UniqueHandle> open_relative(HANDLE folder, const std::wstring& name,
                                   const RelativeOpen& how) {
  if (!is_one_name(name)) return fail(Error::io(EINVAL));
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  // Lengths count bytes, without a terminator: a.txt gives 10.
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE, so it is added to whatever access the
  // caller asks for.
  const NTSTATUS status = ::NtCreateFile(
      &opened, how.access | SYNCHRONIZE, &attributes, &io, nullptr, how.attributes,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition_of(how.disposition),
      shape_options(how.shape) | FILE_SYNCHRONOUS_IO_NONALERT | kOpenReparsePoint | kOpenForBackup,
      nullptr, 0);
  if (!NT_SUCCESS(status)) return native_error(status);
  return UniqueHandle(opened);
}

Status rename_relative(HANDLE file, HANDLE folder, const std::wstring& to, bool replace) {
  if (!is_one_name(to)) return fail(Error::io(EINVAL));
  const size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(RenameInformation) + name_bytes);
  RenameInformation header{};
  header.replace_if_exists = replace ? TRUE : FALSE;
  header.root_directory = folder;
  header.file_name_length = static_cast<ULONG>(name_bytes);
  // Only the part before file_name is copied; the name then starts exactly there, not after the
  // structure's trailing padding.
  std::memcpy(buffer.data(), &header, offsetof(RenameInformation, file_name));
  std::memcpy(buffer.data() + offsetof(RenameInformation, file_name), to.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      ::NtSetInformationFile(file, &io, buffer.data(), static_cast<ULONG>(buffer.size()),
                             static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
  if (!NT_SUCCESS(status)) return native_error(status);
  return {};
}

}  // namespace tidewell::platform
