#include "tidewell/service/service_startup.h"

#include <string>
#include <system_error>
#include <utility>

#include "tidewell/platform/autostart.h"
#include "tidewell/platform/file.h"
#include "tidewell/service/app_data_folder.h"
#include "tidewell/service/baseline_scan.h"
#include "tidewell/service/engine_control.h"
#include "tidewell/service/maintenance.h"
#include "tidewell/service/restore_journal.h"
#include "tidewell/service/save_settings.h"

namespace tidewell::service {

Result<RunningService> start_service(StartupOptions options) {
  fs::path app_data_folder;
  if (options.app_data_folder) {
    TW_ASSIGN_OR_RETURN(app_data_folder, prepare_app_data_folder_in(*options.app_data_folder));
  } else {
    TW_ASSIGN_OR_RETURN(app_data_folder, prepare_app_data_folder());
  }
  // Before an engine can see them: a copy's placeholder would become a version.
  clean_restore_leftovers(app_data_folder, options.environment.log);
  const fs::path data_root = data_root_in(app_data_folder);
  // The platform's error names the operation and the folder.
  TW_RETURN_IF_ERROR(platform::create_directories(data_root));
  const fs::path settings_path = settings_path_in(app_data_folder);
  LoadedSettings loaded = load_settings(settings_path);
  // A hand-edited file may name "/" or "" as a folder, which a save would have
  // refused; watching "/" alone would keep the start in watch set-up for
  // minutes. Such entries are left out and the user is told which.
  const std::vector<std::string> dropped =
      drop_unusable_folders(loaded.settings, data_root, settings_path);
  if (!dropped.empty()) {
    std::string text = "Settings warning: Tidewell left out folders it cannot protect";
    for (size_t i = 0; i < dropped.size(); ++i) text += (i == 0 ? ": " : "; ") + dropped[i];
    loaded.warning = loaded.warning ? *loaded.warning + "; " + text : text;
  }
  storage::StoreOptions store_options;
  store_options.log = options.environment.log;
  TW_ASSIGN_OR_RETURN(std::shared_ptr<storage::Store> store,
                      storage::open_store(data_root, store_options));

  RunningService service;
  service.state = std::make_unique<AppState>(store, loaded.settings, settings_path, data_root,
                                             options.environment);
  AppState& state = *service.state;

  const AppSettings& settings = loaded.settings;
  // A run started later (a retry, a save) still defers this engine's rescans.
  Result<std::optional<engine::TimeEngine>> started =
      start_engine_with_settings(store, settings, data_root, settings.protection_paused,
                                 options.environment, baseline_scan_defers_rescans(state));
  std::set<fs::path> unavailable;
  std::optional<std::string> start_error;
  std::optional<engine::TimeEngine> engine;
  if (started) {
    engine = std::move(*started);
    const std::vector<fs::path> unwatched =
        engine ? engine->unwatched_roots() : std::vector<fs::path>{};
    unavailable = collect_unavailable_roots(settings.protected_roots, unwatched);
  } else {
    start_error = watcher_start_failure_text(started.error());
    unavailable.insert(settings.protected_roots.begin(), settings.protected_roots.end());
  }

  state.protection.replace_engine(std::move(engine));
  state.protection.set_start_outcome(std::move(unavailable), std::move(start_error));
  state.settings.set_warning(std::move(loaded.warning));

  const bool launch_at_login =
      state.settings.read([](const AppSettings& current) { return current.launch_at_login; });
  // Repairs an entry removed or moved by hand; never removes one.
  if (launch_at_login) (void)platform::set_launch_at_login(true);

  try {
    service.maintenance = std::make_unique<MaintenanceThread>(
        state.settings.shared(), state.store, state.data_root, options.environment.volume_query,
        options.environment.log, options.maintenance_interval);
  } catch (const std::system_error& failure) {
    return fail(Error::io(failure.code()));
  }
  return service;
}

}  // namespace tidewell::service
