// One restore in a process of its own, killed with SIGKILL at the worst moment:
// the version is all in the temporary file, nothing is in place yet. The crash test then looks at
// what was left behind.
//
//   tidewell_restore_crash_probe APP_DATA_FOLDER PROTECTED_FOLDER VERSION_ID PATH in-place|copy
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/service/app_data_folder.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/restore.h"
#include "tidewell/storage/store.h"

namespace fs = std::filesystem;
using namespace tidewell;

namespace {

// A temporary file of a restore that already holds bytes: the flush that
// follows is the last step before the move.
bool temporary_written(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(".tidewell-restore-") &&
        entry.file_size(error) > 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: probe APP_DATA_FOLDER PROTECTED_FOLDER VERSION_ID PATH in-place|copy\n",
               stderr);
    return 2;
  }
  const fs::path app_data_folder = argv[1];
  const fs::path path = argv[4];
  const std::string mode = argv[5];
  auto store = storage::open_store(service::data_root_in(app_data_folder));
  if (!store) {
    std::fputs((store.error().chain() + "\n").c_str(), stderr);
    return 2;
  }
  service::AppSettings settings;
  settings.onboarding_complete = true;
  settings.protected_roots = {fs::path(argv[2])};
  service::AppState state(*store, settings, service::settings_path_in(app_data_folder),
                          service::data_root_in(app_data_folder));
  platform::set_file_op_hook([folder = path.parent_path()](platform::FileOp op, const fs::path&) {
    if (op == platform::FileOp::kSync && temporary_written(folder)) ::kill(::getpid(), SIGKILL);
    return 0;
  });
  const Status restored =
      mode == "copy"
          ? Status(service::restore_as_copy(state, argv[3], path.string()).map([](auto&&) {}))
          : service::restore_version(state, argv[3], path.string(), false);
  std::fputs(restored ? "the restore ended without being killed\n"
                      : ("the restore failed: " + restored.error().chain() + "\n").c_str(),
             stderr);
  return 3;
}
