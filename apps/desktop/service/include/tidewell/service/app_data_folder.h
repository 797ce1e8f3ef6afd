// Where the program keeps its files: the application data folder (the
// settings file and the store's data root), per user and private (mode 0700).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tidewell/common/result.h"

namespace tidewell::service {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "app.tidewell.utility";
inline constexpr const char* kDataRootName = "time-engine";

// The XDG data home: XDG_DATA_HOME when it is an absolute path, else
// HOME/.local/share (a relative or empty XDG_DATA_HOME is ignored). Fails when
// neither gives an absolute path.
Result<fs::path> resolve_data_home(std::optional<std::string_view> xdg_data_home,
                                   std::optional<std::string_view> home);

// The application data folder under the data home of this process's
// environment, created (with missing parents) and with mode 0700.
Result<fs::path> prepare_app_data_folder();
// The same below an explicit data home.
Result<fs::path> prepare_app_data_folder_in(const fs::path& data_home);

inline fs::path settings_path_in(const fs::path& app_data_folder) {
  return app_data_folder / "settings.json";
}
inline fs::path data_root_in(const fs::path& app_data_folder) {
  return app_data_folder / kDataRootName;
}

}  // namespace tidewell::service
