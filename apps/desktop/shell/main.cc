// tidewell-desktop: the desktop program. Everything it does is wired here.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tidewell/platform/user_folders.h"
#include "tidewell/service/app_data_folder.h"
#include "tidewell/shell/assets.h"
#include "tidewell/shell/desktop_shell.h"
#include "tidewell/shell/program_log.h"
#include "tidewell/shell/start_options.h"
#include "wiring/service_wiring.h"

namespace {

// Where this user's history, settings and log are, without making anything.
tidewell::shell::ProgramPlaces program_places() {
  using namespace tidewell;
  shell::ProgramPlaces places;
  if (auto data_home = platform::data_home()) {
    const auto folder = *data_home / service::kAppIdentifier;
    places.history = service::data_root_in(folder).string();
    places.settings = service::settings_path_in(folder).string();
  } else {
    places.history = places.settings = "unknown (" + data_home.error().chain() + ")";
  }
  if (auto log = shell::log_file_path()) {
    places.log = log->string();
  } else {
    places.log = "unknown (" + log.error().chain() + ")";
  }
  return places;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tidewell::shell;
  const std::vector<std::string> arguments(argv, argv + argc);
  // Both answer before anything is made and without a display.
  if (asks_for_version(arguments)) {
    std::printf("%s\n", version_line().c_str());
    return 0;
  }
  if (asks_for_help(arguments)) {
    std::fputs(usage_text(program_places()).c_str(), stdout);
    return 0;
  }
  DesktopOptions options;
  // The one log of the program: the shell's, the page's and the service's
  // lines alike, on standard error and in the log file.
  options.log = open_program_log();
#ifdef TIDEWELL_WEBDRIVER_AUTOMATION
  options.allow_automation = true;
  // Lets the desktop benchmark see the hidden window's web view go without
  // waiting the program's minutes.
  if (const char* seconds = std::getenv("TIDEWELL_RELEASE_HIDDEN_VIEW_AFTER_SECONDS")) {
    options.release_hidden_view_after_seconds =
        static_cast<unsigned>(std::strtoul(seconds, nullptr, 10));
  }
  // The desktop stall benchmark reads the main loop's stalls from this file.
  if (const char* report = std::getenv("TIDEWELL_STALL_REPORT"); report && *report) {
    options.stall_report = std::filesystem::path(report);
  }
#endif
  // Lives until the process ends: every exit is an _exit from inside the main
  // loop, so the engine, a scan and the maintenance thread run to the end.
  ServiceWiring service;
  return run_desktop(
      argc, argv, page_assets(),
      [&service, log = options.log](ShellHandles& shell, bool) {
        tidewell::service::StartupOptions startup;
        startup.environment.log = log;
        return service.start(shell, std::move(startup));
      },
      options);
}
