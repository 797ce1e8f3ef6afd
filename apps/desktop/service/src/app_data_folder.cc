#include "tidewell/service/app_data_folder.h"

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/user_folders.h"

namespace tidewell::service {

Result<fs::path> resolve_data_home(std::optional<std::string_view> xdg_data_home,
                                   std::optional<std::string_view> home) {
  // A relative or empty XDG_DATA_HOME is invalid and is ignored.
  if (xdg_data_home) {
    const fs::path folder = path_from_bytes(*xdg_data_home);
    if (folder.is_absolute()) return folder;
  }
  if (home) {
    const fs::path folder = path_from_bytes(*home);
    if (folder.is_absolute()) return folder / ".local" / "share";
  }
  return fail_message("no data folder: XDG_DATA_HOME and HOME give no absolute path");
}

Result<fs::path> prepare_app_data_folder() {
  // The platform's own rule: XDG_DATA_HOME or ~/.local/share on Linux, the
  // Local Application Data known folder on Windows.
  TW_ASSIGN_OR_RETURN(const fs::path data_home, platform::data_home());
  return prepare_app_data_folder_in(data_home);
}

Result<fs::path> prepare_app_data_folder_in(const fs::path& data_home) {
  fs::path folder = data_home / kAppIdentifier;
  TW_RETURN_IF_ERROR_CTX(platform::create_private_directory(folder),
                         "prepare the data folder " + path_bytes(folder));
  return folder;
}

}  // namespace tidewell::service
